#pragma once

#include <QString>

#include <optional>

namespace lumeret {

// Latency promises of the catalogue, the live results model and the audio layer, as failing checks.
// Each measurement is held against its budget times `scale()`; a met budget prints "budget ok: …",
// an exceeded one throws "PERFORMANCE BUDGET EXCEEDED: …". Main thread only (the typing burst runs
// the main event loop itself).
namespace PerformanceBudgets {

// The two first-window budgets, the cancelled count and the typing burst on a 20,000-row catalogue.
void searchBudgets();
// Opening a one-second 48 kHz stereo 24-bit WAV for reading.
void audioOpenBudget();

// LUMERET_BUDGET_SCALE, read again at every comparison: 1 when unset or not a complete decimal number.
double scale();
// The rule itself: the variable's text (absent when unset) to the factor.
double scaleFrom(const std::optional<QByteArray>& text);

// Compares a measurement (milliseconds) with budget × scale(). Returns the "budget ok: …" line after
// printing it; throws SelfCheckError with "PERFORMANCE BUDGET EXCEEDED: …" otherwise (also when the
// measurement is not a number).
QString enforce(const QString& name, double measuredMs, double budgetMs);

}  // namespace PerformanceBudgets

}  // namespace lumeret
