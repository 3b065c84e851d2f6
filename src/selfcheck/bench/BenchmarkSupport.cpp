#include "selfcheck/bench/BenchmarkSupport.h"

#include "platform/FileOps.h"
#include "platform/JsonWriter.h"
#include "selfcheck/kit/FileBytes.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <time.h>

namespace lumeret::BenchmarkSupport {

uint64_t uptime() {
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

double milliseconds(uint64_t before, uint64_t after) {
    return static_cast<double>(after - before) / 1000000.0;
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

bool waitOnMainLoop(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                    std::chrono::milliseconds slice) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        QEventLoop loop;
        QTimer::singleShot(slice, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void writeJSON(const QString& path, const nlohmann::json& document, bool atomic) {
    const std::string text = JsonWriter::write(document, JsonWriter::Style::pretty);
    if (atomic) {
        FileOps::atomicWrite(localPath(path), text);
    } else {
        writeBytes(path, QByteArray::fromStdString(text));
    }
}

QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}  // namespace lumeret::BenchmarkSupport
