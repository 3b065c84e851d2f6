/*
 * Gives tests an error whose classification, user message and cause they choose freely, and which
 * can be caught as a std::exception or as a ClassifiedError.
 */
#pragma once

#include "diagnostics/taxonomy/ClassifiedError.h"

#include <exception>
#include <string>
#include <utility>

namespace lumeret::testing {

// A classified error with a classification given by the test, standing in for any subsystem's error.
class TestClassifiedError : public std::exception, public ClassifiedError {
public:
    explicit TestClassifiedError(DiagnosticClassification classification, QString message = {},
                                 std::exception_ptr cause = nullptr)
        : classification_(std::move(classification)),
          message_(std::move(message)),
          cause_(std::move(cause)),
          what_(message_.toStdString()) {}

    DiagnosticClassification classification() const override { return classification_; }
    QString userMessage() const override { return message_; }
    std::exception_ptr cause() const override { return cause_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    DiagnosticClassification classification_;
    QString message_;
    std::exception_ptr cause_;
    // Keeps the converted text alive, because what() returns a pointer into it. It must stay
    // declared after message_: members are initialised in declaration order, and this one is built
    // from message_.
    std::string what_;
};

}  // namespace lumeret::testing
