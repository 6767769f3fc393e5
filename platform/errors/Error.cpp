/*
 * Builds and throws the platform's Error exception and maps error numbers to their standard texts.
 * A caller with no wording of its own passes describe(number) to raise; the Error then unwinds to
 * onErrorGoToEnd or, failing that, to runHandler.
 */
#include "Error.h"

namespace platform {

// what_ is built from the members, as the parameter has been moved from by then; this relies on
// what_ being declared after the other two. Number 13 gives "13: Type mismatch". Building it here
// lets the noexcept what() return a pointer without allocating.
Error::Error(int number, QString description)
    : number_(number), description_(std::move(description)),
      what_(std::to_string(number_) + ": " + description_.toStdString()) {}

void raise(int number, const QString& description) {
    throw Error(number, description);
}

QString describe(int number) {
    switch (number) {
    case err::Overflow:
        return QStringLiteral("Overflow");
    case err::OutOfMemory:
        return QStringLiteral("Out of memory");
    case err::TypeMismatch:
        return QStringLiteral("Type mismatch");
    case err::InternalError:
        return QStringLiteral("Internal error");
    case err::FileNotFound:
        return QStringLiteral("File not found");
    case err::DeviceUnavailable:
        return QStringLiteral("Device unavailable");
    case err::PermissionDenied:
        return QStringLiteral("Permission denied");
    case err::PathFileAccessError:
        return QStringLiteral("Path/File access error");
    case err::PathNotFound:
        return QStringLiteral("Path not found");
    case err::InvalidPropertyValue:
        return QStringLiteral("Invalid property value");
    case err::CantCreateObject:
        return QStringLiteral("ActiveX component can't create object");
    case err::ObjectDoesntSupport:
        return QStringLiteral("Object doesn't support this property or method");
    case err::AutomationError:
        return QStringLiteral("Automation error");
    case err::WrongNumberOfArguments:
        return QStringLiteral("Wrong number of arguments or invalid property assignment");
    // A number not listed above still gets a text, so callers need not check for an empty one.
    default:
        return QStringLiteral("Application-defined or object-defined error");
    }
}

} // namespace platform
