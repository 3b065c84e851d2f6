#pragma once

#include <QString>
#include <QStringList>

namespace lumeret::PTSLTransportSelfCheck {

// The steps of run(), each in its own file.
void requestParsing();
void helperLaunchPlan();
void fakeHelperFallbacks(const QString& root);

// Fixture helpers of the scripted helpers.
// Writes "#!/bin/sh", the body and a newline as an executable script.
void script(const QString& path, const QString& body);
// The file's non-empty lines; a missing file has none.
QStringList lines(const QString& path);
// ["a", "b"] as the failure texts write a list.
QString listText(const QStringList& entries);

}  // namespace lumeret::PTSLTransportSelfCheck
