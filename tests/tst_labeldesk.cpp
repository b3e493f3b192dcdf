// A bench's labels at its desk: each recorded before it is sent, one at a time in the order asked,
// never past its deadline, and a label whose sending cannot be recorded not sent at all. To a
// folder, whose files show what a printer would have got.
#include "batchengine/labeldesk.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
Settings settingsOf(int row)
{
    return {QStringLiteral("10.9.0.%1").arg(row), QStringLiteral("10.9.0.254"),
            QString::number(row), QStringLiteral("none")};
}

// A desk writing labels of a one-line template into a folder of its own.
class FolderDesk {
public:
    explicit FolderDesk(std::chrono::milliseconds deadline = std::chrono::seconds(30))
    {
        const QString templatePath = m_folder.filePath(QStringLiteral("label.txt"));
        QFile label(templatePath);
        if (!label.open(QIODevice::WriteOnly) || label.write("ROW {row}\n") < 0)
            qFatal("cannot write %s", qPrintable(templatePath));
        label.close();
        QDir().mkpath(out());
        LabelRequest request{QStringLiteral("file:") + out(), templatePath, {}};
        request.deadline = deadline;
        auto opened = LabelDesk::open(request, QStringLiteral("plan"), QStringLiteral("bench"));
        if (auto *refusal = std::get_if<LabelDesk::Refusal>(&opened))
            qFatal("%s", qPrintable(refusal->reasons.join(u'\n')));
        desk = std::move(std::get<std::unique_ptr<LabelDesk>>(opened));
        QObject::connect(desk.get(), &LabelDesk::printed,
                         [this](int row, const QString &) { printed << row; });
        QObject::connect(desk.get(), &LabelDesk::failed, [this](int row, const QString &reason) {
            failed << row;
            reasons << reason;
        });
    }

    QString out() const { return m_folder.filePath(QStringLiteral("out")); }
    bool sent(int row) const
    {
        return QFile::exists(QDir(out()).filePath(QStringLiteral("plan-row-%1.txt").arg(row)));
    }
    // Until every label asked for has its answer.
    bool allAnswered(int labels) const
    {
        return QTest::qWaitFor([&] { return printed.size() + failed.size() >= labels; }) &&
               desk->idle();
    }

    std::unique_ptr<LabelDesk> desk;
    QList<int> printed;
    QList<int> failed;
    QStringList reasons;

private:
    QTemporaryDir m_folder;
};
} // namespace

class TestLabelDesk : public QObject {
    Q_OBJECT

private slots:
    // Recorded before its first byte leaves, printed in the order asked, each once.
    void recordedThenSentInOrder()
    {
        FolderDesk folder;
        QList<int> recorded;
        folder.desk->setSendingRecorder([&](int row) {
            // Not a byte of it is out yet.
            if (!folder.sent(row))
                recorded << row;
            return true;
        });
        for (const int row : {4, 2, 7})
            folder.desk->print(row, settingsOf(row), QDateTime::currentDateTimeUtc());
        // A second ask for a row waiting is that one.
        folder.desk->print(7, settingsOf(7), QDateTime::currentDateTimeUtc());
        QVERIFY(folder.allAnswered(3));
        QCOMPARE(recorded, (QList<int>{4, 2, 7}));
        QCOMPARE(folder.printed, (QList<int>{4, 2, 7}));
        QVERIFY(folder.failed.isEmpty());
    }

    // The ledger could not say it was sent: a label nobody would know of is not printed.
    void notRecordedNotSent()
    {
        FolderDesk folder;
        folder.desk->setSendingRecorder([](int row) { return row != 3; });
        for (const int row : {3, 5})
            folder.desk->print(row, settingsOf(row), QDateTime::currentDateTimeUtc());
        QVERIFY(folder.allAnswered(2));
        QCOMPARE(folder.failed, QList<int>{3});
        QVERIFY2(folder.reasons.value(0).contains(QLatin1String("not sent")),
                 qPrintable(folder.reasons.value(0)));
        QVERIFY(!folder.sent(3));
        QCOMPARE(folder.printed, QList<int>{5});
        QVERIFY(folder.sent(5));
    }

    // Past its deadline before its turn: failed, never sent.
    void pastItsDeadlineNeverSent()
    {
        FolderDesk folder(std::chrono::milliseconds::zero());
        bool recorded = false;
        folder.desk->setSendingRecorder([&](int) { return recorded = true; });
        folder.desk->print(2, settingsOf(2), QDateTime::currentDateTimeUtc());
        QVERIFY(folder.allAnswered(1));
        QCOMPARE(folder.failed, QList<int>{2});
        QVERIFY(!recorded);
        QVERIFY(!folder.sent(2));
    }

    // What waits fails at once when the bench stops; the desk is idle after.
    void droppedWhenTheBenchStops()
    {
        FolderDesk folder;
        QSignalSpy idle(folder.desk.get(), &LabelDesk::nowIdle);
        for (const int row : {2, 3, 4})
            folder.desk->print(row, settingsOf(row), QDateTime::currentDateTimeUtc());
        folder.desk->dropWaiting();
        QVERIFY(folder.allAnswered(3));
        QCOMPARE(folder.failed, (QList<int>{3, 4}));
        QCOMPARE(folder.printed, QList<int>{2});
        QVERIFY(!folder.sent(3) && !folder.sent(4));
        QTRY_VERIFY(!idle.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLabelDesk)
#include "tst_labeldesk.moc"
