#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>

namespace lumeret {

// A fresh private folder (mode 0700) in the temporary folder for one run's batch and output files;
// files in it are created exclusively with mode 0600. Removed with everything in it on destruction.
class PrivateScratch {
public:
    // Throws PTSLError::execution(failureMessage) when the folder cannot be made.
    explicit PrivateScratch(const QString& failureMessage);
    ~PrivateScratch();
    PrivateScratch(const PrivateScratch&) = delete;
    PrivateScratch& operator=(const PrivateScratch&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    // Creates the file (O_CREAT | O_EXCL, 0600) and writes `contents`; throws PTSLError on failure.
    std::filesystem::path file(const QString& name, const QByteArray& contents = {});

private:
    QString failureMessage_;
    std::filesystem::path folder_;
};

// A new random UUID in upper-case text form.
QString upperUUID();

}  // namespace lumeret
