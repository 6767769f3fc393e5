/*
 * Runs objects made by createObject from separately built control modules, and checks creation,
 * calls, errors and unloading from the host's side. The setup writes class records into a
 * temporary data folder, and the tests then create by prog id, so the records must exist before
 * the first create. Calls go through invoke with a member number and a list of Variants. The
 * module's own counters, read through the dynamic loader, show whether objects and texts were
 * given back. Tests share the process, so an object left alive by one would upset the load checks
 * of another.
 */
#include "platform/com/ControlAbi.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Registry.h"
#include "platform/errors/Error.h"

#include <QTemporaryDir>
#include <QTest>
#include <dlfcn.h>

using platform::com::createObject;
using platform::com::Dispatch;
using platform::com::Variant;
// Lets Variant be a column type, as addColumn and QFETCH carry values by Qt's meta-type system.
Q_DECLARE_METATYPE(platform::com::Variant)
// A call's arguments as one test column. Wrapped, because Qt gives a bare
// std::vector column a container interface whose inlined insert GCC 12 at -O3
// takes for a read of uninitialised memory (-Wmaybe-uninitialized).
struct CallArgs {
    // Qt's meta-type system has to build an empty value before a fetched column is copied into it.
    CallArgs() = default;
    CallArgs(std::initializer_list<platform::com::Variant> list) : values(list) {}
    std::vector<platform::com::Variant> values;
};
Q_DECLARE_METATYPE(CallArgs)

namespace {

// The test control's members.
enum { Echo = 1, Signature = 2, Sample = 3, Fail = 4 };

const char* EchoClsid = "{6D6F7276-656B-4563-686F-000000000001}";

// Asks the test control, if it is loaded, how much of it the host still
// holds; -1 when the module is not loaded at all.
int moduleCount(const char* symbol) {
    // RTLD_NOLOAD gives a handle if the module is already in the process and never loads it, so
    // asking does not change the answer. The handle still counts as a reference, and without the
    // dlclose below the module would stay loaded for good.
    void* h = dlopen(ECHO_MODULE, RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return -1;
    auto fn = reinterpret_cast<int (*)()>(dlsym(h, symbol));
    // A loaded module that lacks the symbol gives -2, so it can't pass for a count of zero or for
    // a module that is not loaded.
    const int n = fn ? fn() : -2;
    dlclose(h);
    return n;
}
int liveObjects() {
    return moduleCount("test_control_live_objects");
}
// A test that expects 0 here must still hold an object: once the module is gone the answer is -1.
int liveTexts() {
    return moduleCount("test_control_live_texts");
}

bool isLoaded(const QString& path) {
    void* h = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

} // namespace

// One instance serves the whole run, so the temporary folder, and the records in it, last from
// initTestCase to the final test.
class HostTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // A failed QVERIFY2 returns from this helper alone. The test is marked as failed, but the
    // caller goes on with its next line.
    void registerClass(const char* clsid, const char* progId, const QString& module) {
        std::string error;
        QVERIFY2(platform::com::writeClassRecord({clsid, progId, module.toStdString()}, &error),
                 error.c_str());
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        // Must come before the first registerClass, so that the records go to the temporary folder
        // and not to the user's own data.
        qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
        QFile text(dir.filePath("notes.ocx"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        // One line is 56 bytes, less than the 64 bytes of a 64-bit ELF header. Twenty make 1120,
        // so the file is refused for its content and not for being too short.
        text.write(
            QByteArray("This is not a module, only text that is named like one.\n").repeated(20));
        text.close();

        registerClass(EchoClsid, "MorvekTest.Echo", ECHO_MODULE);
        registerClass("{6D6F7276-656B-4563-686F-000000000002}", "MorvekTest.Missing",
                      dir.filePath("gone/missing.ocx"));
        registerClass("{6D6F7276-656B-4563-686F-000000000003}", "MorvekTest.NotAModule",
                      text.fileName());
        registerClass("{6D6F7276-656B-4563-686F-000000000004}", "MorvekTest.NoEntry",
                      NOENTRY_MODULE);
        registerClass("{6D6F7276-656B-4563-686F-000000000005}", "MorvekTest.Refusing",
                      REFUSING_MODULE);
        registerClass("{6D6F7276-656B-4563-686F-000000000006}", "MorvekTest.WrongVersion",
                      WRONGVERSION_MODULE);
        // A record naming a class the module does not make.
        registerClass("{6D6F7276-656B-4563-686F-000000000007}", "MorvekTest.NoSuchClass",
                      ECHO_MODULE);
    }

    // The module column names a library that must be out of the process again after the failure.
    // It is empty where no library gets as far as being loaded.
    void cantCreateObject_data() {
        QTest::addColumn<QString>("progId");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("module");
        QTest::newRow("not registered") << "MorvekTest.Unknown"
                                        << "no class is registered"
                                        << "";
        QTest::newRow("module missing") << "MorvekTest.Missing"
                                        << "No such file"
                                        << "";
        QTest::newRow("not a module") << "MorvekTest.NotAModule"
                                      << "notes.ocx is not an ELF file"
                                      << "";
        QTest::newRow("no entry") << "MorvekTest.NoEntry"
                                  << "has no entry mv_module_entry" << NOENTRY_MODULE;
        QTest::newRow("refuses the version")
            << "MorvekTest.Refusing"
            << QStringLiteral("does not speak interface version %1").arg(MV_ABI_VERSION)
            << REFUSING_MODULE;
        QTest::newRow("other version")
            << "MorvekTest.WrongVersion"
            << QStringLiteral("does not speak interface version %1").arg(MV_ABI_VERSION)
            << WRONGVERSION_MODULE;
        // The record and the module are both good here, so the failure comes from asking the
        // module for the class, and its result code must reach the message.
        QTest::newRow("no such class") << "MorvekTest.NoSuchClass"
                                       << "(0x80040111)" << ECHO_MODULE;
        // MorvekTest.Echo itself is registered, so it is the path in front of it that must make
        // the lookup fail.
        QTest::newRow("name that climbs") << "../progids/MorvekTest.Echo"
                                          << "no class is registered"
                                          << "";
    }
    void cantCreateObject() {
        QFETCH(QString, progId);
        QFETCH(QString, cause);
        QFETCH(QString, module);
        try {
            createObject(progId);
            QFAIL("created an object");
        } catch (const platform::Error& e) {
            QCOMPARE(e.number(), 429);
            QVERIFY2(e.description().startsWith("ActiveX component can't create object"),
                     qPrintable(e.description()));
            QVERIFY2(e.description().contains(cause), qPrintable(e.description()));
        }
        // A failed create leaves nothing of the module behind.
        if (!module.isEmpty())
            QVERIFY(!isLoaded(module));
    }

    void passesArgumentsInOrderWithTheirTypes() {
        auto obj = createObject("MorvekTest.Echo");
        const Variant got =
            obj->invoke(Signature, {std::int16_t(-7), std::int32_t(100000), 0.5f, 0.1, true,
                                    QStringView(u"\u00E4\U0001F3B5").toString(), Variant()});
        QCOMPARE(got.type(), Variant::Type::Text);
        // Each argument shows as its type number, a colon and its value: the 16-bit -7 gives
        // "2:-7" and true gives "11:-1". That 0.5 has type 4 and 0.1 type 5 proves that float and
        // double are not merged. The last "0:" is the empty Variant, which still counts as an
        // argument.
        QCOMPARE(got.text(), QStringView(u"2:-7;3:100000;4:0.5;5:0.10000000000000001;11:-1;8:"
                                         u"\u00E4\U0001F3B5;0:")
                                 .toString());
        // No arguments give an empty text, which is not the same as an empty Variant.
        QCOMPARE(obj->invoke(Signature, {}), Variant(QString()));
    }

    void returnsEachType_data() {
        QTest::addColumn<int>("abiType");
        QTest::addColumn<Variant>("expected");
        QTest::newRow("empty") << int(MV_VT_EMPTY) << Variant();
        QTest::newRow("i2") << int(MV_VT_I2) << Variant(std::int16_t(-12345));
        QTest::newRow("i4") << int(MV_VT_I4) << Variant(std::int32_t(-2000000000));
        QTest::newRow("r4") << int(MV_VT_R4) << Variant(1.25f);
        QTest::newRow("r8") << int(MV_VT_R8) << Variant(183.7215);
        QTest::newRow("bool") << int(MV_VT_BOOL) << Variant(true);
        // The text ends in an unpaired surrogate, which is not valid UTF-16. It must come back
        // unit for unit, so a conversion through UTF-8 on the way would show.
        QTest::newRow("text")
            << int(MV_VT_BSTR)
            << Variant(QStringView(u"T\u00EFtel \u20AC \U0001F3B5 \xDCE9").toString());
    }
    void returnsEachType() {
        QFETCH(int, abiType);
        QFETCH(Variant, expected);
        auto obj = createObject("MorvekTest.Echo");
        QCOMPARE(obj->invoke(Sample, {std::int32_t(abiType)}), expected);
        // Every text the object lent is handed back.
        QCOMPARE(liveTexts(), 0);
    }

    void echoesEachType() {
        auto obj = createObject("MorvekTest.Echo");
        const std::vector<Variant> values{
            Variant(),
            std::int16_t(32767),
            std::int32_t(-1),
            -0.0f,
            1e300,
            false,
            QString(),
            QStringView(u"/m\xDCE9lange/\u00E9t\u00E9.mp3").toString()};
        for (const Variant& v : values)
            QCOMPARE(obj->invoke(Echo, {v}), v);
        // The object is still alive here, so 0 is a true count from the loaded module.
        QCOMPARE(liveTexts(), 0);
    }

    void failuresBecomeErrors_data() {
        QTest::addColumn<int>("dispid");
        QTest::addColumn<CallArgs>("args");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("description");
        using Args = CallArgs;
        QTest::newRow("unknown member")
            << 99 << Args{} << 438 << "Object doesn't support this property or method";
        QTest::newRow("argument count")
            << int(Sample) << Args{} << 450
            << "Wrong number of arguments or invalid property assignment";
        // The text "3" could be read as a number, but it must be refused and not converted.
        QTest::newRow("argument type") << int(Sample) << Args{"3"} << 13 << "Type mismatch";
        // Codes without an error number of their own become 440, with the code in hexadecimal in
        // the description.
        QTest::newRow("general failure")
            << int(Fail) << Args{std::int32_t(MV_E_FAIL)} << 440 << "Automation error (0x80004005)";
        QTest::newRow("exception") << int(Fail) << Args{std::int32_t(MV_E_EXCEPTION)} << 440
                                   << "Automation error (0x80020009)";
        QTest::newRow("out of memory") << int(Fail) << Args{std::int32_t(MV_E_OUTOFMEMORY)} << 440
                                       << "Automation error (0x8007000e)";
        // The second argument gives the control a text to put in the result before it fails. The
        // liveTexts check after the call then shows that the result of a failed call is released
        // too.
        QTest::newRow("failed after filling the result")
            << int(Fail) << Args{std::int32_t(MV_E_MEMBERNOTFOUND), "x"} << 438
            << "Object doesn't support this property or method";
        // The argument is a proper 32-bit integer, so error 13 comes from the type of the result,
        // unlike in the "argument type" row.
        QTest::newRow("result of an unknown type")
            << int(Sample) << Args{std::int32_t(9)} << 13 << "Type mismatch";
    }
    void failuresBecomeErrors() {
        QFETCH(int, dispid);
        QFETCH(CallArgs, args);
        QFETCH(int, number);
        QFETCH(QString, description);
        auto obj = createObject("MorvekTest.Echo");
        try {
            obj->invoke(dispid, args.values);
            QFAIL("no error");
        } catch (const platform::Error& e) {
            QCOMPARE(e.number(), number);
            QCOMPARE(e.description(), description);
        }
        QCOMPARE(liveTexts(), 0);
        // The object is still whole after a failed call.
        QCOMPARE(obj->invoke(Echo, {std::int32_t(5)}), Variant(std::int32_t(5)));
    }

    void moduleLivesExactlyAsLongAsItsObjects() {
        // Holds because the earlier tests keep their objects in local variables, which are
        // released when each test returns.
        QVERIFY(!isLoaded(ECHO_MODULE));
        auto first = createObject("MorvekTest.Echo");
        auto second = createObject("MorvekTest.Echo");
        QCOMPARE(liveObjects(), 2);
        first.reset();
        QCOMPARE(liveObjects(), 1);
        // Releasing one object must not take the module from under another.
        QCOMPARE(second->invoke(Echo, {"still here"}), Variant("still here"));
        second.reset();
        // Checked straight after the reset: the module must go with its last object, not at some
        // later clean-up.
        QVERIFY(!isLoaded(ECHO_MODULE));
        // And the module loads afresh for the next one.
        auto third = createObject("MorvekTest.Echo");
        // The count is 1 and not 3, as the two earlier objects are gone.
        QCOMPARE(liveObjects(), 1);
        QCOMPARE(third->invoke(Sample, {std::int32_t(MV_VT_I2)}), Variant(std::int16_t(-12345)));
        third.reset();
        QVERIFY(!isLoaded(ECHO_MODULE));
    }
};

// Gives the tests a QCoreApplication, so they run without a display.
QTEST_GUILESS_MAIN(HostTest)
#include "HostTest.moc"
