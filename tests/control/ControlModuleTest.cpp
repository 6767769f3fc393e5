// mp3play.ocx as a host meets it: loaded with dlopen, found by its entry,
// called by dispatch id with UTF-16 texts, and registered.

#include "mp3play/Members.h"
#include "platform/com/ControlAbi.h"
#include "platform/com/Registry.h"
#include "platform/text/PathCodec.h"
#include "tests/support/ControlFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <dlfcn.h>
#include <unistd.h>
#include <vector>

using namespace control_tests;

namespace {

using mp3play::members::ClassId;
using namespace mp3play::members;

// The variant borrows the characters: it stores value.data() and copies nothing, so the string
// must outlive each read of them. The length is in UTF-16 units without a terminator: u"x.mp3"
// gives 5, and a character outside the BMP counts as two.
MvVariant text(const std::u16string& value) {
    MvVariant v{};
    v.type = MV_VT_BSTR;
    v.value.str.chars = reinterpret_cast<const uint16_t*>(value.data());
    v.value.str.length = static_cast<uint32_t>(value.size());
    return v;
}

MvVariant integer(int32_t value) {
    MvVariant v{};
    v.type = MV_VT_I4;
    v.value.i4 = value;
    return v;
}

// Goes by the stored length, not by a terminator, and copies, so the QString stays good after
// clear_result. It does not look at the type; the caller checks for MV_VT_BSTR first, as another
// type would be read through the wrong union member.
QString textOf(const MvVariant& v) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(v.value.str.chars),
                              static_cast<qsizetype>(v.value.str.length));
}

} // namespace

// The slots share one loaded module and one tagged file, both made by initTestCase, which Qt Test
// runs first. Objects are not shared: each test creates its own and releases it, so no open file
// carries over from one test to the next.
class ControlModuleTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    void* library_ = nullptr;
    // A table obtained from the library's entry, usable only until cleanupTestCase unloads the
    // library.
    const MvModule* module_ = nullptr;
    QString modulePath_;
    QString tagged_;

    // Creates an object, failing the test when that does not work.
    MvDispatch* create() {
        MvDispatch* object = nullptr;
        // A failure comes back as null, and the QVERIFY(object) in the caller is what ends the
        // test.
        if (module_->create_instance(ClassId, &object) != MV_S_OK)
            return nullptr;
        return object;
    }

    int32_t call(MvDispatch* object, int32_t dispid, std::vector<MvVariant> args,
                 MvVariant* result) {
        // The object is passed explicitly, as in a C interface. The return value says whether the
        // call itself was accepted; what the member answers arrives separately in result.
        return object->vtbl->invoke(object, dispid, args.data(), static_cast<uint32_t>(args.size()),
                                    result, -1);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // Set before the module is loaded, so that the sound libraries it brings into this process
        // find neither a server nor a device when they look.
        qputenv("PULSE_SERVER", "unix:/nonexistent/morvek-no-server");
        qputenv("ALSA_CONFIG_PATH", "/dev/null");
        modulePath_ = QDir(qEnvironmentVariable("MORVEK_APP_DIR")).filePath("mp3play.ocx");
        // RTLD_NOW resolves the functions at load, so a missing one fails here with dlerror's text
        // instead of in the middle of a later call. RTLD_LOCAL keeps the module's symbols out of
        // the lookup for other libraries.
        library_ = dlopen(QFile::encodeName(modulePath_).constData(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(library_, dlerror());
        auto entry = reinterpret_cast<MvModuleEntry>(dlsym(library_, MV_MODULE_ENTRY_NAME));
        QVERIFY(entry);
        // A host that asks for a version the module does not speak must get null, not a table
        // whose layout it would misread.
        QVERIFY(entry(MV_ABI_VERSION + 1) == nullptr);
        module_ = entry(MV_ABI_VERSION);
        QVERIFY(module_);
        QCOMPARE(module_->abi_version, MV_ABI_VERSION);
        // Only the entry is exported: the engine's symbols stay inside.
        QVERIFY(dlsym(library_, "_ZN7mp3play7Mp3PlayC1Ev") == nullptr);

        QString error;
        // These four texts are expected again, word for word, in
        // opensANameThatIsNotUtf8AndReadsItsTags; change both together.
        tagged_ = makeMp3(dir_.path(), QStringLiteral("tagged.mp3"),
                          {QStringLiteral("--add-id3v2"), QStringLiteral("--tt"),
                           QStringLiteral("Ωmega ☃"), QStringLiteral("--ta"),
                           QStringLiteral("Ærtist"), QStringLiteral("--tl"),
                           QStringLiteral("Älbum"), QStringLiteral("--ty"), QStringLiteral("2001")},
                          {}, &error);
        QVERIFY2(!tagged_.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() {
        // Still null when initTestCase stopped before the load.
        if (library_)
            dlclose(library_);
    }

    void createsOnlyItsClass() {
        // Starts as a non-null dummy that is not dereferenced, so the null check below proves that
        // a refused class id clears the pointer too.
        MvDispatch* object = reinterpret_cast<MvDispatch*>(1);
        QCOMPARE(module_->create_instance("{00000000-0000-0000-0000-000000000000}", &object),
                 MV_E_NOCLASS);
        QVERIFY(object == nullptr);
        // Class ids carry no case.
        QCOMPARE(module_->create_instance("{3b00b10d-6ef0-11d1-a6aa-0020afe4de54}", &object),
                 MV_S_OK);
        QVERIFY(object);
        object->vtbl->release(object);
    }

    void badCallsGetTheirCodes_data() {
        QTest::addColumn<int>("dispid");
        QTest::addColumn<int>("argumentKind"); // 0 none, 1 one text, 2 two texts, 3 int + text
        QTest::addColumn<int>("expected");
        QTest::newRow("unknown member") << 99 << 0 << MV_E_MEMBERNOTFOUND;
        QTest::newRow("a member the control lacks") << 20 << 0 << MV_E_MEMBERNOTFOUND;
        QTest::newRow("OpenFile with one argument") << int(OpenFile) << 1 << MV_E_BADPARAMCOUNT;
        QTest::newRow("OpenFile with none") << int(OpenFile) << 0 << MV_E_BADPARAMCOUNT;
        // Kind 3 passes two arguments, the number first, so the count is right and only the type
        // is left to refuse.
        QTest::newRow("OpenFile with a number for the path")
            << int(OpenFile) << 3 << MV_E_TYPEMISMATCH;
        QTest::newRow("Play with an argument") << int(Play) << 1 << MV_E_BADPARAMCOUNT;
        QTest::newRow("LengthSeconds with an argument")
            << int(LengthSeconds) << 1 << MV_E_BADPARAMCOUNT;
        QTest::newRow("TitleText with two") << int(TitleText) << 2 << MV_E_BADPARAMCOUNT;
    }

    void badCallsGetTheirCodes() {
        QFETCH(int, dispid);
        QFETCH(int, argumentKind);
        QFETCH(int, expected);
        MvDispatch* object = create();
        QVERIFY(object);
        // Declared outside the branches because the variants only point into it.
        const std::u16string path = u"x.mp3";
        std::vector<MvVariant> args;
        if (argumentKind == 1)
            args = {text(path)};
        else if (argumentKind == 2)
            args = {text(path), text(u"")};
        else if (argumentKind == 3)
            args = {integer(5), text(u"")};
        MvVariant result{};
        QCOMPARE(call(object, dispid, args, &result), expected);
        // A refused call leaves the result empty, so there is nothing to hand to clear_result.
        QCOMPARE(result.type, uint16_t(MV_VT_EMPTY));
        object->vtbl->release(object);
    }

    void answersWithNoFile() {
        // Every member but OpenFile answers with no file open: the commands
        // with nothing, the length with 0, the texts with the empty text,
        // the state with "no file".
        MvDispatch* object = create();
        QVERIFY(object);
        for (const auto& member : mp3play::members::All) {
            // Needs two arguments, so it is called on its own after the loop.
            if (member.id == OpenFile)
                continue;
            MvVariant result{};
            QVERIFY2(call(object, member.id, {}, &result) == MV_S_OK, member.name.data());
            switch (member.id) {
            case LengthSeconds:
                QCOMPARE(result.type, uint16_t(MV_VT_R8));
                QCOMPARE(result.value.r8, 0.0);
                break;
            case PlayState:
                QCOMPARE(result.type, uint16_t(MV_VT_I4));
                QCOMPARE(result.value.i4, mp3play::members::play_state::NoFile);
                break;
            case TitleText:
            case ArtistText:
            case AlbumText:
            case ExtraTagText:
                QCOMPARE(result.type, uint16_t(MV_VT_BSTR));
                QCOMPARE(result.value.str.length, 0u);
                // Even an empty text goes back through clear_result, which must also reset the
                // type.
                object->vtbl->clear_result(object, &result);
                QCOMPARE(result.type, uint16_t(MV_VT_EMPTY));
                break;
            default:
                // The commands end here. A new member that returns a value fails at this line
                // until it gets a case of its own.
                QCOMPARE(result.type, uint16_t(MV_VT_EMPTY));
            }
        }
        MvVariant status{};
        // A file that cannot be opened is not a failed call: invoke answers MV_S_OK and the
        // negative status in the result carries the refusal.
        QCOMPARE(call(object, OpenFile, {text(u"/nonexistent/x.mp3"), text(u"")}, &status),
                 MV_S_OK);
        QCOMPARE(status.type, uint16_t(MV_VT_I4));
        QVERIFY(status.value.i4 < 0);
        object->vtbl->release(object);
    }

    void opensANameThatIsNotUtf8AndReadsItsTags() {
        // The bytes 0xFF 0xFE in a file name are no UTF-8; the platform's
        // texts carry them as escapes, and the module must undo them.
        const QByteArray name = QFile::encodeName(dir_.path()) + "/t\xFF\xFE\xE9.mp3";
        // Qt cannot name such a file; link it under that name by its bytes.
        QCOMPARE(::link(QFile::encodeName(tagged_).constData(), name.constData()), 0);
        const std::u16string path = platform::text::decodePath(name.toStdString());
        // The byte 0xFF becomes 0xDC00 + 0xFF = 0xDCFF, a lone low surrogate that valid UTF-8
        // cannot produce. Finding it shows that the path really holds an escape before the module
        // is asked to undo it.
        QVERIFY(path.find(char16_t(0xDCFF)) != std::u16string::npos);

        MvDispatch* object = create();
        QVERIFY(object);
        MvVariant status{};
        QCOMPARE(call(object, OpenFile, {text(path), text(u"")}, &status), MV_S_OK);
        QCOMPARE(status.type, uint16_t(MV_VT_I4));
        QCOMPARE(status.value.i4, 0);

        const std::vector<std::pair<int, QString>> expected = {
            {TitleText, QStringLiteral("Ωmega ☃")},
            {ArtistText, QStringLiteral("Ærtist")},
            {AlbumText, QStringLiteral("Älbum")},
            {ExtraTagText, QStringLiteral("2001")}};
        for (const auto& [dispid, want] : expected) {
            MvVariant result{};
            QCOMPARE(call(object, dispid, {}, &result), MV_S_OK);
            QCOMPARE(result.type, uint16_t(MV_VT_BSTR));
            QCOMPARE(textOf(result), want);
            object->vtbl->clear_result(object, &result);
        }
        MvVariant length{};
        QCOMPARE(call(object, 37, {}, &length), MV_S_OK);
        QCOMPARE(length.type, uint16_t(MV_VT_R8));
        // The default tone lasts 3 s. One MPEG frame of 1152 samples at 44100 Hz is about 0.026 s,
        // so a length between roughly 2.974 and 3.026 passes.
        QVERIFY(std::abs(length.value.r8 - 3.0) < 1152.0 / 44100);

        // Play without a sound server returns; CloseFile empties the reads.
        MvVariant none{};
        QCOMPARE(call(object, 18, {}, &none), MV_S_OK);
        QCOMPARE(call(object, 22, {}, &none), MV_S_OK);
        MvVariant title{};
        // After the close the read still succeeds, with an empty text instead of an error.
        QCOMPARE(call(object, 44, {}, &title), MV_S_OK);
        QCOMPARE(title.value.str.length, 0u);
        object->vtbl->clear_result(object, &title);
        object->vtbl->release(object);
        ::unlink(name.constData()); // QTemporaryDir could not remove it
    }

    void registersItsOwnPath() {
        QTemporaryDir data;
        QVERIFY(data.isValid());
        // Null when the variable is unset, but merely empty when it is set to nothing; the restore
        // at the end relies on that difference.
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        // Must come before register_server, so that the record is written to the temporary folder.
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));

        QCOMPARE(module_->register_server(), MV_S_OK);
        const auto record = platform::com::findClassByProgId(ProgId);
        QVERIFY(record.has_value());
        QCOMPARE(QString::fromStdString(record->clsid), QString::fromLatin1(ClassId));
        // The module is given no path and has to find its own. The canonical form is compared, so
        // links or ".." in MORVEK_APP_DIR do not matter.
        QCOMPARE(QString::fromStdString(record->modulePath),
                 QFileInfo(modulePath_).canonicalFilePath());
        // The record lives in the folder given, not in the user's own.
        QVERIFY(!QDir(data.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

        QCOMPARE(module_->unregister_server(), MV_S_OK);
        QVERIFY(!platform::com::findClassByProgId(ProgId).has_value());
        // Unregistering what is already gone counts as success.
        QCOMPARE(module_->unregister_server(), MV_S_OK);

        if (saved.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", saved);
    }
};

// Guiless: a QCoreApplication is enough, so the test runs without a display. The moc include below
// is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(ControlModuleTest)
#include "ControlModuleTest.moc"
