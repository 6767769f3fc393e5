#pragma once

#include <QString>
#include <exception>
#include <string>

namespace platform {

// The numbers the player's handlers and its messages speak in. They keep the
// classic runtime's meanings so a message reads the same as it always did.
namespace err {
constexpr int Overflow = 6;
constexpr int OutOfMemory = 7;
constexpr int TypeMismatch = 13;
constexpr int InternalError = 51;
constexpr int FileNotFound = 53;
constexpr int DeviceUnavailable = 68;
constexpr int PermissionDenied = 70;
constexpr int PathFileAccessError = 75;
constexpr int PathNotFound = 76;
constexpr int InvalidPropertyValue = 380;
constexpr int CantCreateObject = 429;
constexpr int ObjectDoesntSupport = 438;
constexpr int AutomationError = 440;
constexpr int WrongNumberOfArguments = 450;
} // namespace err

// A runtime error: a number and a description, the only kind of failure the
// platform layer lets reach the player's handlers.
class Error : public std::exception {
public:
    Error(int number, QString description);

    int number() const { return number_; }
    const QString& description() const { return description_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    int number_;
    QString description_;
    std::string what_;
};

[[noreturn]] void raise(int number, const QString& description);

// The standard description for a number, for errors raised without one.
QString describe(int number);

} // namespace platform
