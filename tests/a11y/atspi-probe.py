#!/usr/bin/python3
# atspi-probe.py [--wait SECONDS] COMMAND APP [ARGS]
# Reads one application over AT-SPI, as a screen reader does.
#   tree APP               one line per object, depth-first:
#                          depth<TAB>role<TAB>name<TAB>description, the role
#                          by its enum's name in pyatspi ("push_button"): the
#                          display names and nicks differ between at-spi2-core
#                          releases, the enum does not
#   press APP NAME         runs the first action of the object named NAME
#   focused APP            the object that has the keyboard focus, as
#                          role<TAB>name; nothing when none has it
#   events APP SECONDS     listens to every event for SECONDS and prints how
#                          many came from APP, then one line per event kind
#   names APP SECONDS      prints "listening", then for SECONDS one line per
#                          name change from APP, as
#                          role<TAB>name<TAB>form<TAB>any_data, the form
#                          "text" when any_data is the new name as a string
#                          (as AT-SPI defines it), else its type
# The application is waited for up to 20 s, or SECONDS; a missing one exits
# with 2. A caller that asks again and again waits briefly each time, so that
# its own deadline, not this one, decides when it gives up.
import sys
import time

import pyatspi
from gi.repository import GLib


def find_app(name, wait):
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name and app.childCount > 0:
                return app
        time.sleep(0.1)
    desktop = pyatspi.Registry.getDesktop(0)
    names = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None:
            names.append("%s (%d children)" % (app.name, app.childCount))
    print("no application named %s on the bus, only: %s" % (name, ", ".join(names) or "none"),
          file=sys.stderr)
    sys.exit(2)


def clean(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def role_name(obj):
    return str(pyatspi.Role(int(obj.getRole()))).removeprefix("ROLE_").lower()


def walk(obj, depth, out):
    out.append("%d\t%s\t%s\t%s" % (depth, role_name(obj), clean(obj.name),
                                   clean(obj.description)))
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, out)


def find_named(obj, name):
    if obj.name == name:
        return obj
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            found = find_named(child, name)
            if found is not None:
                return found
    return None


def find_focused(obj):
    if obj.getState().contains(pyatspi.STATE_FOCUSED):
        return obj
    # A list marks its current item focused whether or not the list itself
    # has the keys; only the item of a focused list counts.
    if role_name(obj) in ("list", "table", "tree", "tree_table"):
        return None
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            found = find_focused(child)
            if found is not None:
                return found
    return None


def main():
    args = sys.argv[1:]
    wait = 20.0
    if args[:1] == ["--wait"]:
        wait = float(args[1])
        args = args[2:]
    sys.argv[1:] = args
    command, app_name = sys.argv[1], sys.argv[2]
    app = find_app(app_name, wait)
    if command == "tree":
        out = []
        for i in range(app.childCount):
            walk(app.getChildAtIndex(i), 0, out)
        print("\n".join(out))
    elif command == "focused":
        focused = find_focused(app)
        if focused is not None:
            print("%s\t%s" % (role_name(focused), clean(focused.name)))
    elif command == "press":
        target = find_named(app, sys.argv[3])
        if target is None:
            print("nothing named %s" % sys.argv[3], file=sys.stderr)
            sys.exit(3)
        target.queryAction().doAction(0)
    elif command == "events":
        seconds = float(sys.argv[3])
        kinds = {}

        def on_event(event):
            try:
                source_app = event.source.getApplication()
                if source_app is None or source_app.name != app_name:
                    return
            except Exception:
                return
            kinds[event.type] = kinds.get(event.type, 0) + 1

        # Every kind a screen reader may ask for: a toolkit sends only the
        # kinds someone listens to.
        pyatspi.Registry.registerEventListener(on_event, "object", "window", "focus",
                                               "document", "terminal", "mouse")
        GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop())
        pyatspi.Registry.start()
        print(sum(kinds.values()))
        for kind, count in sorted(kinds.items()):
            print("%s\t%d" % (kind, count))
    elif command == "names":
        seconds = float(sys.argv[3])

        def on_name(event):
            try:
                source_app = event.source.getApplication()
                if source_app is None or source_app.name != app_name:
                    return
                data = event.any_data
                form = "text" if isinstance(data, str) else type(data).__name__
                print("%s\t%s\t%s\t%s" % (role_name(event.source), clean(event.source.name),
                                           form, clean(str(data))), flush=True)
            except Exception as error:
                print("unreadable event: %s" % error, file=sys.stderr)

        pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
        GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop())
        GLib.idle_add(lambda: print("listening", flush=True) and False)
        pyatspi.Registry.start()
    else:
        print("unknown command %s" % command, file=sys.stderr)
        sys.exit(1)


main()
