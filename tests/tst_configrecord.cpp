/*
 * Checks how three text fields become a 10-byte record, how a record or a longer answer reads back
 * as fields, and how the record is kept on disk. The text goes through buildConfigRecord, which
 * gives a record or names the first field it cannot convert, while rangeError separately reports
 * numbers that convert but do not fit their bytes. The file tests choose a path, write and read
 * the record, and take a lock on a file beside it. They work in temporary folders of their own, so
 * the tests share no state and can run in any order. Table-driven tests get their rows from the
 * slot of the same name ending in _data, and the values in a row follow the order of its columns.
 */
#include "config/configfile.h"
#include "config/configrecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Copies the bytes out, so the result stays valid after the record is gone and can be printed as
// hex when a comparison fails.
QByteArray toBytes(const ConfigRecord &record)
{
    return QByteArray(reinterpret_cast<const char *>(record.data()), qsizetype(record.size()));
}

// The caller must pass at least as many bytes as a record holds, because copy_n takes its count
// from the record and does not look at the length of the source. Further bytes would be dropped.
ConfigRecord toRecord(const QByteArray &bytes)
{
    ConfigRecord record{};
    std::copy_n(bytes.cbegin(), record.size(), record.begin());
    return record;
}

// An empty QVariant stands for a field the answer does not hold, and prints as such.
template <typename T> QVariant toVariant(const std::optional<T> &value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

// The field a range error names, as the command line's options name them.
QString nameOf(QString ConfigFields::*field)
{
    // Pointers to members can be compared for equality but not used in a switch, hence the chain
    // of tests.
    if (field == &ConfigFields::localIp)
        return QStringLiteral("local-ip");
    // Whatever is neither of the two IP fields is called store-code, so a further QString field in
    // ConfigFields would need its own case here.
    return field == &ConfigFields::targetIp ? QStringLiteral("target-ip")
                                            : QStringLiteral("store-code");
}

// The limit the tests hand to readConfigFile. The expected text in refusesLongerFile spells the
// number out, so the two must change together.
constexpr qsizetype MaxFileSize = 244;

// Opening for writing alone creates the file or empties an existing one, so an empty array leaves
// an empty file and still counts as success, with 0 bytes written out of 0. A failed write returns
// -1, which matches no size.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Whether a lock on the record could be taken now, asked without waiting for it.
bool lockIsFree(const QString &recordPath)
{
    // Opens without O_CREAT, so asking does not create the lock file. If there is none yet, the
    // descriptor is -1 and the answer is false, the same as for a lock that is held.
    const int fd =
        ::open(QFile::encodeName(recordPath + ".lock").constData(), O_RDONLY | O_CLOEXEC);
    // flock belongs to the open file description, so this fresh descriptor conflicts even with a
    // lock held elsewhere in this same process. LOCK_NB makes the call fail at once instead of
    // waiting.
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Closing also drops the lock the probe may just have taken. Otherwise the question itself
    // would block the next one to ask for the lock.
    if (fd >= 0)
        ::close(fd);
    return free;
}

} // namespace

// Qt Test finds the tests through the private slots below, so a new test runs only if it is
// declared among them. A slot ending in _data is not a test itself but fills the table for the
// slot whose name it extends, and that slot then runs once per row.
class TestConfigRecord : public QObject {
    Q_OBJECT

private slots:
    void buildsRecord_data();
    void buildsRecord();
    void refusesFields_data();
    void refusesFields();
    void checksRange_data();
    void checksRange();
    void readsAnswer_data();
    void readsAnswer();
    void recordReadsAsItsAnswer();

    void configPathPrefersWritableExeDir_data();
    void configPathPrefersWritableExeDir();
    void configPathFallsBackToDataDir_data();
    void configPathFallsBackToDataDir();
    void readsBackWrittenRecord();
    void overwritingReplacesRecord();
    void writingWhereItCannotGivesTheReason_data();
    void writingWhereItCannotGivesTheReason();
    void readsFileOfMaxSize();
    void refusesLongerFile_data();
    void refusesLongerFile();
    void missingFileGivesError();
    void lockWaitsForItsHolder();
    void lockFileHasTheRecordsPermissions_data();
    void lockFileHasTheRecordsPermissions();
    void lockWithoutFolderFails();
};

// Rows that must convert, with the record as local IP, target IP and store code, high byte first.
// fromHex skips the spaces, which merely part the three fields. A number too big for its place is
// not refused here but cut to its low bits; checksRange_data covers the check that reports such
// numbers.
void TestConfigRecord::buildsRecord_data()
{
    QTest::addColumn<QString>("localIp");
    QTest::addColumn<QString>("targetIp");
    QTest::addColumn<QString>("storeCode");
    QTest::addColumn<QByteArray>("record");

    const QString local = QStringLiteral("192.168.1.1");
    const QString target = QStringLiteral("192.168.1.2");
    const QString store = QStringLiteral("12");

    QTest::newRow("defaults") << local << target << store
                              << QByteArray::fromHex("C0A80101 C0A80102 000C");
    // Spaces are accepted in front of a number, here and in the next row, but not behind one:
    // refusesFields_data has the opposite cases.
    QTest::newRow("space before first number") << QStringLiteral(" 10.0.0.1") << target << store
                                               << QByteArray::fromHex("0A000001 C0A80102 000C");
    QTest::newRow("spaces before later numbers")
        << QStringLiteral("10. 0.0.1") << QStringLiteral("10.0.0.  2") << store
        << QByteArray::fromHex("0A000001 0A000002 000C");
    // Four ways to mark hex: a dollar sign, a bare x, 0x and 0X. The digits C0, A8, 01 and 01 give
    // 192.168.1.1.
    QTest::newRow("hex numbers in IP") << QStringLiteral("$C0.xA8.0x01.0X01") << target << store
                                       << QByteArray::fromHex("C0A80101 C0A80102 000C");
    // 300 is 0x12C, so the byte kept is 0x2C.
    QTest::newRow("number above 255 keeps low byte")
        << QStringLiteral("300.0.0.1") << target << store
        << QByteArray::fromHex("2C000001 C0A80102 000C");
    // -1 has all bits set, so its low byte is 0xFF.
    QTest::newRow("negative number keeps low byte")
        << QStringLiteral("-1.0.0.1") << target << store
        << QByteArray::fromHex("FF000001 C0A80102 000C");
    // 256 is 0x100, whose low byte is 0, so the target ends in 00 without an error.
    QTest::newRow("target last number 256") << local << QStringLiteral("192.168.1.256") << store
                                            << QByteArray::fromHex("C0A80101 C0A80100 000C");
    QTest::newRow("store hex after dollar") << local << target << QStringLiteral("$FF")
                                            << QByteArray::fromHex("C0A80101 C0A80102 00FF");
    QTest::newRow("store minus one")
        << local << target << QStringLiteral("-1") << QByteArray::fromHex("C0A80101 C0A80102 FFFF");
    // Eight hex digits fill 32 bits and are read as -1, so this gives the same two bytes as the
    // row above.
    QTest::newRow("store all hex bits") << local << target << QStringLiteral("$FFFFFFFF")
                                        << QByteArray::fromHex("C0A80101 C0A80102 FFFF");
    // 70000 is 0x11170, and dropping what lies above 16 bits leaves 0x1170.
    QTest::newRow("store above 16 bits keeps low bits")
        << local << target << QStringLiteral("70000")
        << QByteArray::fromHex("C0A80101 C0A80102 1170");
}

void TestConfigRecord::buildsRecord()
{
    QFETCH(QString, localIp);
    QFETCH(QString, targetIp);
    QFETCH(QString, storeCode);
    QFETCH(QByteArray, record);

    const auto result = buildConfigRecord({localIp, targetIp, storeCode});
    // Must come before std::get, which throws if the variant holds the error instead. A failed
    // QVERIFY returns from the test function, so the next line is then not reached.
    QVERIFY(std::holds_alternative<ConfigRecord>(result));
    QCOMPARE(toBytes(std::get<ConfigRecord>(result)).toHex(' '), record.toHex(' '));
}

// Rows that must not convert, with the text and caption of the error expected. Fields are looked
// at in the order local IP, target IP, store code, and the first bad one decides both strings.
void TestConfigRecord::refusesFields_data()
{
    QTest::addColumn<QString>("localIp");
    QTest::addColumn<QString>("targetIp");
    QTest::addColumn<QString>("storeCode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption");

    const QString ip = QStringLiteral("192.168.1.1");
    const QString threeNumbers = QStringLiteral("10.0.0");
    const QString store = QStringLiteral("12");
    const QString ipError = QStringLiteral("IP error");
    const QString storeError = QStringLiteral("Store error");
    const QString local = QStringLiteral("LocalIP");
    const QString target = QStringLiteral("CookIP");

    QTest::newRow("three numbers") << threeNumbers << ip << store << ipError << local;
    QTest::newRow("five numbers") << QStringLiteral("10.0.0.1.5") << ip << store << ipError
                                  << local;
    // An empty field is an error of its own field and does not fall back to a default address.
    QTest::newRow("empty local IP") << QString() << ip << store << ipError << local;
    QTest::newRow("empty number") << QStringLiteral("10..0.1") << ip << store << ipError << local;
    QTest::newRow("letter in number")
        << QStringLiteral("10.0.a.1") << ip << store << ipError << local;
    QTest::newRow("space after number")
        << QStringLiteral("10 .0.0.1") << ip << store << ipError << local;
    QTest::newRow("trailing space")
        << QStringLiteral("10.0.0.1 ") << ip << store << ipError << local;
    QTest::newRow("tab before number")
        << QStringLiteral("\t10.0.0.1") << ip << store << ipError << local;
    // 2147483648 is one more than a signed 32-bit number can hold. Unlike 300, which converts and
    // loses its high bits, it does not convert at all.
    QTest::newRow("decimal out of range")
        << QStringLiteral("10.0.0.2147483648") << ip << store << ipError << local;
    // All three fields are bad here, yet the error names the local IP.
    QTest::newRow("local IP checked before target")
        << threeNumbers << threeNumbers << QString() << ipError << local;

    QTest::newRow("three target numbers") << ip << threeNumbers << store << ipError << target;
    QTest::newRow("five target numbers")
        << ip << QStringLiteral("10.0.0.1.5") << store << ipError << target;
    QTest::newRow("letter in target")
        << ip << QStringLiteral("10.0.0.x") << store << ipError << target;
    // Target and store are both bad, and the target is the one named.
    QTest::newRow("target checked before store")
        << ip << threeNumbers << QString() << ipError << target;

    QTest::newRow("empty store") << ip << ip << QString() << storeError << QStringLiteral("Store");
    QTest::newRow("letter in store")
        << ip << ip << QStringLiteral("12a") << storeError << QStringLiteral("Store");
    // Nine hex digits need 33 bits. The eight digits of $FFFFFFFF are still accepted, as
    // buildsRecord_data shows.
    QTest::newRow("store hex too long")
        << ip << ip << QStringLiteral("$100000000") << storeError << QStringLiteral("Store");
}

void TestConfigRecord::refusesFields()
{
    QFETCH(QString, localIp);
    QFETCH(QString, targetIp);
    QFETCH(QString, storeCode);
    QFETCH(QString, text);
    QFETCH(QString, caption);

    const auto result = buildConfigRecord({localIp, targetIp, storeCode});
    QVERIFY(std::holds_alternative<FieldError>(result));
    QCOMPARE(std::get<FieldError>(result).text, text);
    QCOMPARE(std::get<FieldError>(result).caption, caption);
}

// Rows for the stricter check: an IP number must be 0 to 255 and a store code 0 to 65535, although
// buildConfigRecord would take larger ones and cut them. The text gives the number in decimal as
// it was converted, not as it was typed.
void TestConfigRecord::checksRange_data()
{
    QTest::addColumn<QString>("localIp");
    QTest::addColumn<QString>("targetIp");
    QTest::addColumn<QString>("storeCode");
    // Empty for fields in range.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");

    const QString ip = QStringLiteral("192.168.1.1");
    const QString store = QStringLiteral("12");
    const QString local = QStringLiteral("local-ip");
    const QString target = QStringLiteral("target-ip");
    const QString storeCode = QStringLiteral("store-code");
    // Serves as both expected field and expected text, and matches the empty strings checksRange
    // puts in when there is no error.
    const QString inRange;

    QTest::newRow("defaults") << ip << ip << store << inRange << inRange;
    // Both ends of the byte range and the low end of the store code; the next row has the high
    // end, 65535.
    QTest::newRow("0 and 255 are fine")
        << QStringLiteral("255.0.255.0") << QStringLiteral("0.0.0.0") << QStringLiteral("0")
        << inRange << inRange;
    QTest::newRow("65535 is fine") << ip << ip << QStringLiteral("65535") << inRange << inRange;
    QTest::newRow("hex in range") << QStringLiteral("$FF.0xff.X0A.1") << ip
                                  << QStringLiteral("0xFFFF") << inRange << inRange;
    QTest::newRow("leading spaces")
        << QStringLiteral(" 10. 0.  0.1") << ip << QStringLiteral("  65535") << inRange << inRange;
    QTest::newRow("plus sign") << QStringLiteral("+10.0.0.1") << ip << QStringLiteral("+7")
                               << inRange << inRange;

    QTest::newRow("256 in the last number") << QStringLiteral("10.1.0.256") << ip << store << local
                                            << "its fourth number, 256, is not 0 to 255";
    QTest::newRow("300 in the first number") << QStringLiteral("300.1.0.1") << ip << store << local
                                             << "its first number, 300, is not 0 to 255";
    // Typed as hex, 0x100 is reported as 256.
    QTest::newRow("hex 0x100") << QStringLiteral("10.1.0x100.1") << ip << store << local
                               << "its third number, 256, is not 0 to 255";
    QTest::newRow("negative number") << QStringLiteral("10.-1.0.1") << ip << store << local
                                     << "its second number, -1, is not 0 to 255";
    // The bits are read as a signed 32-bit number, so the message says -1 and not 4294967295.
    QTest::newRow("hex of all bits is minus one")
        << QStringLiteral("$FFFFFFFF.0.0.1") << ip << store << local
        << "its first number, -1, is not 0 to 255";
    // Both 256 and -1 are out of range, and the one further left is reported.
    QTest::newRow("first number out of range named")
        << QStringLiteral("10.256.-1.1") << ip << store << local
        << "its second number, 256, is not 0 to 255";
    QTest::newRow("256 in the target") << ip << QStringLiteral("10.0.0.256") << store << target
                                       << "its fourth number, 256, is not 0 to 255";
    // Each of the three fields has a number out of range, so the field named shows the order of
    // the check.
    QTest::newRow("local IP checked before target")
        << QStringLiteral("256.0.0.1") << QStringLiteral("10.0.0.256") << QStringLiteral("-1")
        << local << "its first number, 256, is not 0 to 255";
    QTest::newRow("target checked before store")
        << ip << QStringLiteral("10.0.0.256") << QStringLiteral("-1") << target
        << "its fourth number, 256, is not 0 to 255";

    QTest::newRow("store code 65536")
        << ip << ip << QStringLiteral("65536") << storeCode << "65536 is not 0 to 65535";
    QTest::newRow("store code 70000")
        << ip << ip << QStringLiteral("70000") << storeCode << "70000 is not 0 to 65535";
    QTest::newRow("hex store code 0x10000")
        << ip << ip << QStringLiteral("0x10000") << storeCode << "65536 is not 0 to 65535";
    QTest::newRow("negative store code")
        << ip << ip << QStringLiteral("-1") << storeCode << "-1 is not 0 to 65535";
    // The largest number that still converts. One more would be a conversion error, which is not
    // for this check to report.
    QTest::newRow("largest number")
        << ip << ip << QStringLiteral("2147483647") << storeCode << "2147483647 is not 0 to 65535";

    // buildConfigRecord names those, in window order.
    QTest::newRow("field that does not convert left to the conversion")
        << QStringLiteral("10.0.0") << ip << QStringLiteral("70000") << inRange << inRange;
    // The local IP has a 256 that would be reported if the store code converted. As x does not,
    // there is no range error, and buildConfigRecord is left to name the store.
    QTest::newRow("store that does not convert left to the conversion")
        << QStringLiteral("10.0.0.256") << ip << QStringLiteral("x") << inRange << inRange;
}

void TestConfigRecord::checksRange()
{
    QFETCH(QString, localIp);
    QFETCH(QString, targetIp);
    QFETCH(QString, storeCode);
    QFETCH(QString, field);
    QFETCH(QString, text);

    const auto error = rangeError({localIp, targetIp, storeCode});
    // The error holds a pointer to a member, which is turned into a name so that a failed
    // comparison prints something readable.
    QCOMPARE(error ? nameOf(error->field) : QString(), field);
    QCOMPARE(error ? error->text : QString(), text);
}

// Rows are answers of falling length. A field counts as present once its last byte is there: the
// local IP takes bytes 9 to 12 counted from 0, the target IP 13 to 16, the store code 17 and 18,
// and the flow byte 19. A field that is cut off stays empty, and so do those after it.
void TestConfigRecord::readsAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QVariant>("localIp");
    QTest::addColumn<QVariant>("targetIp");
    QTest::addColumn<QVariant>("storeCode");
    QTest::addColumn<QVariant>("flow");

    // 9 header bytes, then local IP, target IP, store code, flow byte.
    const QByteArray header = QByteArray::fromHex("0208715574 15 8001 00");
    const QByteArray ips = QByteArray::fromHex("C0A80101 C0A80102");
    const QVariant local = QStringLiteral("192.168.1.1");
    const QVariant target = QStringLiteral("192.168.1.2");
    const QVariant none;

    QTest::newRow("whole answer") << header + ips + QByteArray::fromHex("000C 01 03") << local
                                  << target << QVariant(QStringLiteral("12"))
                                  << QVariant(quint8(1));
    // FFFE read high byte first is 65534; the other way round it would be 65279. The value is also
    // above 32767, so reading it as a signed number would show.
    QTest::newRow("store code high byte first")
        << header + ips + QByteArray::fromHex("FFFE 00 03") << local << target
        << QVariant(QStringLiteral("65534")) << QVariant(quint8(0));
    QTest::newRow("flow index 2") << header + ips + QByteArray::fromHex("000C 02 03") << local
                                  << target << QVariant(QStringLiteral("12"))
                                  << QVariant(quint8(2));
    // 0xFF comes back as 255, neither refused nor clamped, so whoever uses the flow as an index
    // has to check it first.
    QTest::newRow("flow byte beyond the items kept as sent")
        << header + ips + QByteArray::fromHex("000C FF 03") << local << target
        << QVariant(QStringLiteral("12")) << QVariant(quint8(0xFF));
    QTest::newRow("answer ends after store code")
        << header + ips + QByteArray::fromHex("000C") << local << target
        << QVariant(QStringLiteral("12")) << none;
    // One byte of the store code's two is here. It must not turn into a store code of 0.
    QTest::newRow("answer ends inside store code")
        << header + ips + QByteArray::fromHex("00") << local << target << none << none;
    QTest::newRow("answer ends after local IP")
        << header + ips.first(4) << local << none << none << none;
    QTest::newRow("answer ends inside local IP")
        << header + ips.first(3) << none << none << none << none;
    QTest::newRow("empty answer") << QByteArray() << none << none << none << none;
}

void TestConfigRecord::readsAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(QVariant, localIp);
    QFETCH(QVariant, targetIp);
    QFETCH(QVariant, storeCode);
    QFETCH(QVariant, flow);

    const DeviceConfig config = configFromAnswer(answer);
    // Comparing as variants lets one column hold either a value or the absence of one.
    QCOMPARE(toVariant(config.localIp), localIp);
    QCOMPARE(toVariant(config.targetIp), targetIp);
    QCOMPARE(toVariant(config.storeCode), storeCode);
    QCOMPARE(toVariant(config.flow), flow);
}

// A record has no flow byte, so the flow is passed in beside it and must come back unchanged. The
// other fields must read as they would from an answer with the same ten bytes.
void TestConfigRecord::recordReadsAsItsAnswer()
{
    const DeviceConfig config =
        configFromRecord(toRecord(QByteArray::fromHex("C0A80101C0A80102FFFE")), 7);
    QCOMPARE(config.localIp, QStringLiteral("192.168.1.1"));
    QCOMPARE(config.targetIp, QStringLiteral("192.168.1.2"));
    QCOMPARE(config.storeCode, QStringLiteral("65534"));
    QCOMPARE(config.flow, quint8(7));
}

// A program in its build tree or in a folder of the user's own keeps its record beside it.
void TestConfigRecord::configPathPrefersWritableExeDir_data()
{
    QTest::addColumn<QString>("exeEntry");
    // A file made beside it, or none.
    QTest::addColumn<QString>("buildFile");

    QTest::newRow("build tree") << "build/app"
                                << "build/CMakeCache.txt";
    // The folder is called bin, as in an install, but the cache file in its parent marks a build
    // tree, and that decides.
    QTest::newRow("build tree laid out as an install") << "build/bin"
                                                       << "build/CMakeCache.txt";
    QTest::newRow("a folder of the user's own") << "tools/tolvane" << QString();
    // The whole folder name has to be bin; ending in those letters is not enough.
    QTest::newRow("a name that ends in bin") << "cabin" << QString();
    QTest::newRow("a folder inside a bin folder") << "bin/tolvane" << QString();
}

void TestConfigRecord::configPathPrefersWritableExeDir()
{
    QFETCH(QString, exeEntry);
    QFETCH(QString, buildFile);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString exeDir = root.filePath(exeEntry);
    // Has to come before the build file is written, as mkpath also creates the build folder that
    // file goes into.
    QVERIFY(QDir().mkpath(exeDir));
    // With no build file named, the left side is true and nothing is written. The file made is
    // empty, so its presence alone has to be enough.
    QVERIFY(buildFile.isEmpty() || writeBytes(root.filePath(buildFile), QByteArray()));

    // Spells the file name out instead of using ConfigFileName, so a change to the name on disk
    // fails here.
    QCOMPARE(configFilePath(exeDir, root.filePath("data")), exeDir + "/doungle.hex");
}

// An installed program writes into no folder of the install, even where it may, as root may.
void TestConfigRecord::configPathFallsBackToDataDir_data()
{
    QTest::addColumn<QString>("exeEntry");
    QTest::addColumn<QString>("exeEntryKind");
    QTest::addColumn<QString>("buildFile");

    QTest::newRow("missing exe dir") << "missing"
                                     << "none" << QString();
    // The path exists, but as a file it cannot hold the record.
    QTest::newRow("exe path is a file") << "file"
                                        << "file" << QString();
    QTest::newRow("installed under /usr") << "usr/bin"
                                          << "folder" << QString();
    QTest::newRow("installed under a home") << "home/.local/bin"
                                            << "folder" << QString();
    // After the last slash the name is empty, so the slash must be ignored for the folder to be
    // recognised as bin.
    QTest::newRow("installed, named with a slash at the end") << "usr/local/bin/"
                                                              << "folder" << QString();
    // Only the prefix itself is a build tree, not a folder it lies in.
    QTest::newRow("installed into a build tree") << "build/install/bin"
                                                 << "folder"
                                                 << "build/CMakeCache.txt";
}

void TestConfigRecord::configPathFallsBackToDataDir()
{
    QFETCH(QString, exeEntry);
    QFETCH(QString, exeEntryKind);
    QFETCH(QString, buildFile);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString exeDir = root.filePath(exeEntry);
    // At most one of this line and the next creates something: each acts only if its kind is
    // named, and a kind of none leaves the path missing.
    QVERIFY(exeEntryKind != "file" || writeBytes(exeDir, QByteArray()));
    QVERIFY(exeEntryKind != "folder" || QDir().mkpath(exeDir));
    QVERIFY(buildFile.isEmpty() || writeBytes(root.filePath(buildFile), QByteArray()));
    // Two levels that do not exist yet. Nothing in the test creates them, so the last check shows
    // that configFilePath did.
    const QString dataDir = root.filePath("data/tolvane");

    QCOMPARE(configFilePath(exeDir, dataDir), dataDir + "/doungle.hex");
    QVERIFY(QFileInfo(dataDir).isDir());
}

void TestConfigRecord::readsBackWrittenRecord()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString path = root.filePath(ConfigFileName);
    const QByteArray record = QByteArray::fromHex("C0A80101C0A80102000C");

    // An empty string from writeConfigFile means success; otherwise it holds the reason for the
    // failure.
    QCOMPARE(writeConfigFile(path, toRecord(record)), QString());
    const ConfigFileContent content = readConfigFile(path, MaxFileSize);
    QVERIFY(content.bytes.has_value());
    QCOMPARE(content.bytes->toHex(' '), record.toHex(' '));
    QCOMPARE(content.error, QString());
}

// Compares the whole content, so a second write that appended would fail with 20 bytes instead of
// 10.
void TestConfigRecord::overwritingReplacesRecord()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString path = root.filePath(ConfigFileName);
    const QByteArray second = QByteArray::fromHex("0A0000010A000002FFFF");

    QCOMPARE(writeConfigFile(path, toRecord(QByteArray::fromHex("C0A80101C0A80102000C"))),
             QString());
    QCOMPARE(writeConfigFile(path, toRecord(second)), QString());
    const ConfigFileContent content = readConfigFile(path, MaxFileSize);
    QVERIFY(content.bytes.has_value());
    QCOMPARE(content.bytes->toHex(' '), second.toHex(' '));
}

void TestConfigRecord::writingWhereItCannotGivesTheReason_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("fileIsFolder");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing folder") << "missing" << false << "No such file or directory";
    // Whoever runs the test, root included.
    QTest::newRow("folder in the file's place") << "" << true << "Filename refers to a directory";
}

void TestConfigRecord::writingWhereItCannotGivesTheReason()
{
    QFETCH(QString, folder);
    QFETCH(bool, fileIsFolder);
    QFETCH(QString, reason);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.filePath(folder);
    const QString path = dir + "/doungle.hex";
    // Puts a folder where the file should go. Permissions would not do to make the write fail,
    // since root may write regardless of them.
    QVERIFY(!fileIsFolder || QDir().mkpath(path));

    const QString failure = writeConfigFile(path, ConfigRecord{});
    QVERIFY2(failure.contains(reason), qPrintable(failure));
    // Holds for both rows: the missing folder must not be created by the attempt, and the
    // temporary folder of the other row must still be there.
    QCOMPARE(QFileInfo::exists(dir), folder.isEmpty());
    QCOMPARE(QFileInfo(path).isFile(), false);
}

void TestConfigRecord::readsFileOfMaxSize()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString path = root.filePath(ConfigFileName);
    // The limit is inclusive, so exactly 244 bytes are read. They do not form a 10-byte record,
    // which shows that readConfigFile hands back the bytes without judging them.
    const QByteArray bytes(MaxFileSize, '\x5A');
    QVERIFY(writeBytes(path, bytes));

    const ConfigFileContent content = readConfigFile(path, MaxFileSize);
    QVERIFY(content.bytes.has_value());
    QCOMPARE(*content.bytes, bytes);
}

void TestConfigRecord::refusesLongerFile_data()
{
    QTest::addColumn<qsizetype>("fileSize");

    QTest::newRow("one byte too long") << MaxFileSize + 1;
    // The cast makes the value's type that of the column, which Qt Test requires; a plain literal
    // would be an int.
    QTest::newRow("much too long") << qsizetype(100000);
}

void TestConfigRecord::refusesLongerFile()
{
    QFETCH(qsizetype, fileSize);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString path = root.filePath(ConfigFileName);
    QVERIFY(writeBytes(path, QByteArray(fileSize, '\x5A')));

    const ConfigFileContent content = readConfigFile(path, MaxFileSize);
    // An oversized file gives no bytes at all, rather than its first 244.
    QVERIFY(!content.bytes.has_value());
    QCOMPARE(content.error, path + " is larger than 244 bytes");
}

void TestConfigRecord::missingFileGivesError()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString path = root.filePath(ConfigFileName);

    const ConfigFileContent content = readConfigFile(path, MaxFileSize);
    QVERIFY(!content.bytes.has_value());
    // The error carries both the path and the system's reason, so it can be shown as it is.
    QCOMPARE(content.error, "Cannot read " + path + ": No such file or directory");
}

// Locks taken on two descriptors conflict as those of two processes do.
void TestConfigRecord::lockWaitsForItsHolder()
{
    using namespace std::chrono_literals;
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString path = root.filePath(ConfigFileName);
    // Held by pointer so that the lock can be released in the middle of the test, by destroying
    // it.
    auto holder = std::make_unique<ConfigFileLock>(path);
    QVERIFY(holder->isLocked());
    QVERIFY(!lockIsFree(path));

    std::latch asking(1);
    std::promise<bool> taken;
    std::future<bool> takenResult = taken.get_future();
    // Keeps the thread, and so its lock, alive until the main thread has seen that the lock is
    // taken.
    std::latch letGo(1);
    // Captures the locals by reference, so the thread has to be joined before this function
    // returns.
    std::thread other([&] {
        asking.count_down();
        const ConfigFileLock waiting(path);
        taken.set_value(waiting.isLocked());
        letGo.wait();
    });
    // However the checks end, the holder lets go, the thread gets its lock and is joined.
    auto joined = qScopeGuard([&] {
        // Order matters: the thread cannot get past its lock until the holder is gone, nor finish
        // until the latch opens, so joining earlier would hang. Resetting an already empty holder
        // does nothing. The guard is declared after the thread and so runs before its destructor,
        // which would end the program if the thread were still joinable.
        holder.reset();
        letGo.count_down();
        other.join();
    });
    // Without this the 100 ms could pass before the thread had even started, and the timeout would
    // prove nothing.
    asking.wait();
    // A lock that did not wait would be taken at once.
    QVERIFY(takenResult.wait_for(100ms) == std::future_status::timeout);
    holder.reset();
    // The 30 seconds are only an upper bound for a slow machine; the wait ends as soon as the
    // thread reports.
    QVERIFY(takenResult.wait_for(30s) == std::future_status::ready);
    QVERIFY(takenResult.get());
    QVERIFY(!lockIsFree(path));
    // From here the steps are done by hand. Were the guard to run as well, it would count the
    // latch below zero and join the thread a second time, neither of which is allowed.
    joined.dismiss();
    letGo.count_down();
    other.join();
    // True only after the join, because the thread's lock is released when its function ends.
    QVERIFY(lockIsFree(path));
    // Beside the record, which it leaves alone.
    QVERIFY(QFileInfo::exists(path + ".lock"));
    QVERIFY(!QFileInfo::exists(path));
}

// The lock file can be read by whoever may read the record, and by no one else.
void TestConfigRecord::lockFileHasTheRecordsPermissions_data()
{
    QTest::addColumn<QFileDevice::Permissions>("recordPermissions");

    // No permissions stands for a record that does not exist; the test then expects those a newly
    // written record would get.
    QTest::newRow("no record yet") << QFileDevice::Permissions();
    QTest::newRow("record for its owner alone")
        << (QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QTest::newRow("record the group may write")
        << (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
            QFileDevice::WriteGroup | QFileDevice::ReadOther);
}

void TestConfigRecord::lockFileHasTheRecordsPermissions()
{
    QFETCH(QFileDevice::Permissions, recordPermissions);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString path = root.filePath(ConfigFileName);
    // Written in the no-record case too, to learn which permissions a new record gets here, umask
    // included. It is removed again before the lock is taken.
    QCOMPARE(writeConfigFile(path, ConfigRecord{}), QString());
    if (recordPermissions)
        QVERIFY(QFile::setPermissions(path, recordPermissions));
    // Read back rather than taken from the row, because QFile::permissions also reports flags for
    // the current user, which the row does not list.
    const QFileDevice::Permissions expected = QFile::permissions(path);
    if (!recordPermissions)
        QVERIFY(QFile::remove(path));

    {
        const ConfigFileLock lock(path);
        QVERIFY(lock.isLocked());
    }
    // The lock has been released by now, so this also relies on the lock file staying behind.
    QCOMPARE(QFile::permissions(path + ".lock"), expected);
}

void TestConfigRecord::lockWithoutFolderFails()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The lock file belongs in the record's folder, so without that folder it cannot be created.
    // The constructor still completes, and a caller has to ask isLocked before relying on the
    // lock.
    const ConfigFileLock lock(root.filePath("missing/doungle.hex"));
    QVERIFY(!lock.isLocked());
    QCOMPARE(lock.error(), QStringLiteral("No such file or directory"));
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestConfigRecord)
#include "tst_configrecord.moc"
