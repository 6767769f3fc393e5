#include "Accessibility.h"

#include "CommandButton.h"
#include "DriveListBox.h"
#include "Image.h"
#include "ToolWindow.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>

namespace platform {
namespace {

// Qt's own button description lives in its private headers; this one adds
// to the plain widget's what a button needs: its press action and the name
// that follows its caption.
class ButtonDescription : public QAccessibleWidget {
public:
    explicit ButtonDescription(CommandButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return button()->spokenCaption();
        return QAccessibleWidget::text(kind);
    }

    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action == pressAction() && button()->isEnabled())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    CommandButton* button() const { return static_cast<CommandButton*>(widget()); }
};

// On Linux Qt names a drop-down by its current text and leaves the name to a
// label's relation; the drive list has no label beside it, so it says its
// own name, and its current text as its value. Its one child is the opened
// list, as with Qt's own.
class DropDownDescription : public QAccessibleWidget {
public:
    explicit DropDownDescription(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value ||
            (kind == QAccessible::Name && widget()->accessibleName().isEmpty()))
            return box()->currentText();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = box()->view()->isVisible();
        return s;
    }

    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == box()->view() ? 0 : -1;
    }

    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == showMenuAction() || action == pressAction())
            box()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

// The window lists only the controls that can be seen: one hidden for good
// (the site of a control with nothing to show) is no place for a screen
// reader to land on.
class WindowDescription : public QAccessibleWidget {
public:
    explicit WindowDescription(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}

    int childCount() const override { return static_cast<int>(shown().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> children = shown();
        return index >= 0 && index < children.size()
                   ? QAccessible::queryAccessibleInterface(children[index])
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? static_cast<int>(shown().indexOf(qobject_cast<QWidget*>(child->object())))
                     : -1;
    }

private:
    QList<QWidget*> shown() const {
        QList<QWidget*> children;
        for (QWidget* w : widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!w->isWindow() && !w->isHidden())
                children << w;
        }
        return children;
    }
};

// Asked for every class of an object, most derived first: the casts find the
// toolkit's controls whatever class a program derives from them.
QAccessibleInterface* describeControl(const QString&, QObject* object) {
    if (auto* button = dynamic_cast<CommandButton*>(object))
        return new ButtonDescription(button);
    if (auto* drives = dynamic_cast<DriveListBox*>(object))
        return new DropDownDescription(drives);
    if (auto* image = dynamic_cast<Image*>(object))
        return new QAccessibleWidget(image, QAccessible::Graphic);
    if (auto* window = dynamic_cast<ToolWindow*>(object))
        return new WindowDescription(window);
    return nullptr;
}

// The connection Qt's bridge opened to the accessibility bus, found by the
// name the bridge gives it: an event counts as the application's only when
// it comes from the application's own connection.
QDBusConnection bridgeConnection() {
    return QDBusConnection(QStringLiteral("a11y"));
}

// object:property-change:accessible-name as AT-SPI defines it: the new name
// as a string in any_data.
bool sendNameChange(QAccessibleInterface* iface) {
    QDBusConnection bus = bridgeConnection();
    if (!iface || !iface->isValid() || !bus.isConnected())
        return false;
    const QString path = QStringLiteral("/org/a11y/atspi/accessible/") +
                         QString::number(QAccessible::uniqueId(iface));
    QDBusMessage signal = QDBusMessage::createSignal(
        path, QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("PropertyChange"));
    signal << QStringLiteral("accessible-name") << 0 << 0
           << QVariant::fromValue(QDBusVariant(iface->text(QAccessible::Name))) << QVariantMap();
    return bus.send(signal);
}

QObject* renaming = nullptr;
QAccessible::UpdateHandler replacedHandler = nullptr;

// Installed only while one control is renamed. Its notice of the new name
// goes out in the right form; whatever else comes meanwhile goes where it
// would have gone.
void duringRename(QAccessibleEvent* event) {
    if (event->type() == QAccessible::NameChanged && event->object() == renaming &&
        sendNameChange(event->accessibleInterface()))
        return;
    QAccessible::UpdateHandler ours = QAccessible::installUpdateHandler(replacedHandler);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(ours);
}

} // namespace

void renameAudibly(QObject* control, const std::function<void()>& change) {
    if (!QAccessible::isActive() || renaming) {
        change();
        return;
    }
    renaming = control;
    replacedHandler = QAccessible::installUpdateHandler(duringRename);
    change();
    QAccessible::installUpdateHandler(replacedHandler);
    replacedHandler = nullptr;
    renaming = nullptr;
}

void installAccessibleControls() {
    static const bool installed = [] {
        QAccessible::installFactory(describeControl);
        return true;
    }();
    (void)installed;
}

} // namespace platform
