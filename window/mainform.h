// The dongle's window (TMainForm): the form a person sets a dongle up with.
#pragma once

#include "link/common.h"
#include "transaction/transaction.h"

#include <QByteArrayView>
#include <QWidget>

#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The one window: the device's settings, the port and flow selectors, Download and Upload. Its
// commands run on the road of Transaction; the window supplies the fields and the flow byte, and
// shows what the road reports in message boxes.
class TMainForm : public QWidget, private TransactionListener {
    Q_OBJECT

public:
    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;

    // The client area: the outer 229 x 237 less the frame and caption it was laid out with.
    static constexpr QSize ClientSize{221, 210};

    // The three fields as the record, written to "doungle.hex"; false, after its message, when
    // a field does not convert, and silently when the file cannot be written.
    bool MakeConfigFile();
    // Fills the fields and the flow selector from a configuration answer.
    void ShowConfig(QByteArrayView Answer) override;
    // As if typed into the port selector.
    void setPortName(const QString &name);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void FormResize();
    void FormClose();
    void cbb1Change();
    void btnDownloadClick();
    void btnUploadClick();
    void LinkReply(TCommwriter *Sender, TWriterevent &Reply, bool &Done);
    bool commandRefused();
    ConfigFields fields() const;
    std::optional<quint8> flowByte() override;
    void report(const Message &message) override;

    QGroupBox *GroupBox4;
    QLabel *Label16;
    QLabel *Label17;
    QLabel *Label18;
    QLineEdit *DoungleLocalIPEdit;
    QLineEdit *DoungleTargetDogIPEdit;
    QLineEdit *DoungleStoreCodEdit;
    QPushButton *btnDownload;
    QComboBox *cbb1;
    QComboBox *cbb2;
    QLabel *Label1;
    QPushButton *btnUpload;
    std::unique_ptr<TCommwriter> FWriter;
    std::unique_ptr<Transaction> m_transaction;

    // Commands and reply handling on the stack: while any runs, a second command is refused
    // and closing waits, so the link is never freed under them.
    int m_busy = 0;
    bool m_closeRequested = false;
    friend class BusyScope;
};
