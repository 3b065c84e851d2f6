#pragma once

#include "mainwindow/search/SearchController.h"
#include "platform/ui/TabularLabel.h"

#include <QWidget>

#include <memory>

class QButtonGroup;
class QLabel;

namespace lumeret {

class SearchField;


// The search header's controls: the field, the three scopes (All Sounds, Favorites, Recent) and the
// result count, driven by one SearchController. The main window places it and sets the
// controller's callbacks.
class SearchBar : public QWidget {
    Q_OBJECT
public:
    explicit SearchBar(Preferences& preferences, SearchController::Scheduler scheduler = {},
                       QWidget* parent = nullptr);
    ~SearchBar() override;

    SearchController& controller() { return *controller_; }
    SearchField* field() const { return field_; }
    QLabel* countLabel() const { return countLabel_; }
    // The scope control's selected segment; selecting one acts as the user's click.
    int selectedSegment() const;
    void selectSegment(int segment);
    // A segment's label ("Favorites: " + the active list's name).
    void setScopeLabel(int segment, const QString& label);
    // The scope control as the search header shows it: the three scopes as one segmented control,
    // All Sounds chosen, its buttons in `group`. Styled for the appearance `parent` has.
    static QWidget* makeScopeControl(QButtonGroup* group, QWidget* parent);

private:
    std::unique_ptr<SearchController> controller_;
    SearchField* field_ = nullptr;
    QButtonGroup* scopes_ = nullptr;
    TabularLabel* countLabel_ = nullptr;
};

}  // namespace lumeret
