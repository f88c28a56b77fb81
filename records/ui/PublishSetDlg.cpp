/*
 * Edits the MQTT publishing settings: m_settings is copied into m_entered, which DoDataExchange
 * binds to the controls, and only OnOK writes a checked result back to m_settings. Entered reads
 * the controls back and trims the host and file paths; OnOK and OnTest both start from it. The
 * connection test runs the given ConnectionTest on the job thread and hands its words back to the
 * window's thread, where ShowTestResult shows them if the dialog still exists. Choosing or typing
 * a CA file moves the port between the plain and TLS ports.
 */
#include "PublishSetDlg.h"

#include "JobThread.h"
#include "Prompt.h"
#include "PublishSetDlgIds.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <utility>

using namespace PublishSetDlgIds;

CPublishSetDlg::CPublishSetDlg(JobThread& jobs, ConnectionTest test, QWidget* parent)
    : CDialog(IDD, parent), m_jobs(jobs), m_test(std::move(test)) {
    MapClick(IDC_TEST, [this] { OnTest(); });
    MapClick(IDC_CHOOSE_PASSWORD, [this] { ChooseFile(IDC_PASSWORD_FILE, QStringLiteral("选择密码文件")); });
    MapClick(IDC_CHOOSE_CA, [this] { ChooseFile(IDC_CAFILE, QStringLiteral("选择 CA 证书")); });
    MapClick(IDC_CHOOSE_CERT, [this] { ChooseFile(IDC_CERTFILE, QStringLiteral("选择客户端证书")); });
    MapClick(IDC_CHOOSE_KEY, [this] { ChooseFile(IDC_KEYFILE, QStringLiteral("选择客户端私钥")); });
}

bool CPublishSetDlg::OnInitDialog() {
    for (int id : {IDC_NOTE, IDC_RESULT}) {
        if (auto* label = Item<QLabel>(id)) {
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        }
    }
    // These are the variables DoDataExchange binds; they take the loaded settings before the base
    // initialisation.
    m_entered = m_settings;
    m_nEnable = m_settings.enable ? 1 : 0;
    CDialog::OnInitDialog();
    if (auto* ca = Item<QLineEdit>(IDC_CAFILE)) {
        // textEdited reports only the user's own typing, so ChooseFile calls OnCaFileEdited itself
        // after filling the field.
        connect(ca, &QLineEdit::textEdited, this, [this] { OnCaFileEdited(); });
    }
    return true;
}

void CPublishSetDlg::DoDataExchange(CDataExchange& dx) {
    dx.Check(IDC_ENABLE, m_nEnable);
    dx.Text(IDC_HOST, m_entered.host);
    dx.Text(IDC_PORT, m_entered.port);
    dx.Text(IDC_STATION, m_entered.station);
    dx.Text(IDC_PREFIX, m_entered.prefix);
    dx.Text(IDC_KEEPALIVE, m_entered.keepalive);
    dx.Text(IDC_USER, m_entered.user);
    dx.Text(IDC_PASSWORD_FILE, m_entered.passwordFile);
    dx.Text(IDC_CAFILE, m_entered.caFile);
    dx.Text(IDC_CERTFILE, m_entered.certFile);
    dx.Text(IDC_KEYFILE, m_entered.keyFile);
}

bool CPublishSetDlg::Entered(MqttSettings& settings) {
    // On false the caller's settings are left untouched.
    if (!UpdateData(true)) {
        return false;
    }
    settings = m_entered;
    settings.enable = m_nEnable != 0;
    // Blanks around a host or a path are a slip of the keyboard, never meant.
    for (std::string* text :
         {&settings.host, &settings.passwordFile, &settings.caFile, &settings.certFile, &settings.keyFile}) {
        *text = QString::fromStdString(*text).trimmed().toStdString();
    }
    return true;
}

void CPublishSetDlg::OnOK() {
    MqttSettings chosen;
    if (!Entered(chosen)) {
        return;
    }
    // Settings that could never publish are refused while publishing is on; switched off, they
    // may be kept half done. Topic levels are refused either way: they would be stored as given.
    std::string fault =
        chosen.enable ? CheckMqttSettings(chosen) : CheckTopicLevel(ini::kMqttStation, chosen.station);
    // With publishing off the station level is checked first and the prefix only when the station
    // passed, so one prompt names one fault.
    if (fault.empty() && !chosen.enable) {
        fault = CheckTopicLevel(ini::kMqttPrefix, chosen.prefix);
    }
    if (!fault.empty()) {
        ShowPrompt(fault);
        return;
    }
    // m_settings changes only here, so a refused or cancelled dialog leaves the caller's settings
    // as they were.
    m_settings = chosen;
    EndDialog(IDOK);
}

void CPublishSetDlg::OnTest() {
    MqttSettings tried;
    // A second click while a test is out does nothing. The full check runs even when publishing is
    // switched off, since a test always connects.
    if (m_bTesting || !Entered(tried)) {
        return;
    }
    if (const std::string fault = CheckMqttSettings(tried); !fault.empty()) {
        ShowTestResult(fault);
        return;
    }
    // The flag and the disabled button stay until ShowTestResult runs.
    m_bTesting = true;
    EnableItem(IDC_TEST, false);
    SetDlgItemText(
        IDC_RESULT,
        QStringLiteral("正在连接 %1:%2 ...").arg(QString::fromStdString(tried.host)).arg(tried.port));
    // The answer comes back to the dialog if it is still open; closed meanwhile, it is dropped.
    m_jobs.Post([dialog = QPointer<CPublishSetDlg>(this), test = m_test, tried](const std::atomic<bool>&) {
        // test and tried are copies captured by value, so the job thread never reads the dialog's
        // members.
        std::string words = test(tried);
        // Queued to the application object's thread; if the dialog was destroyed meanwhile the
        // QPointer is null and the words are dropped.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [dialog, words = std::move(words)] {
                if (dialog) {
                    dialog->ShowTestResult(words);
                }
            },
            Qt::QueuedConnection);
    });
}

void CPublishSetDlg::ShowTestResult(const std::string& words) {
    m_bTesting = false;
    EnableItem(IDC_TEST, true);
    SetDlgItemText(IDC_RESULT, QString::fromStdString(words));
}

void CPublishSetDlg::ChooseFile(int editId, const QString& title) {
    // The field's current text is where the file dialog starts; a cancelled dialog returns empty
    // and leaves the field unchanged.
    const QString chosen = QFileDialog::getOpenFileName(this, title, GetDlgItemText(editId));
    if (chosen.isEmpty()) {
        return;
    }
    SetDlgItemText(editId, chosen);
    if (editId == IDC_CAFILE) {
        OnCaFileEdited();
    }
}

void CPublishSetDlg::OnCaFileEdited() {
    const bool tls = !GetDlgItemText(IDC_CAFILE).trimmed().isEmpty();
    const QString port = GetDlgItemText(IDC_PORT).trimmed();
    // Example: a CA file entered while the port reads kMqttPlainPort turns it into kMqttTlsPort,
    // and clearing the CA file turns kMqttTlsPort back. Any other port the user typed is kept.
    if (tls && port == QString::number(kMqttPlainPort)) {
        SetDlgItemText(IDC_PORT, QString::number(kMqttTlsPort));
    } else if (!tls && port == QString::number(kMqttTlsPort)) {
        SetDlgItemText(IDC_PORT, QString::number(kMqttPlainPort));
    }
}
