// "发布设置": the broker the records are published to ([MQTT] of "Config.ini"). The password is
// never typed here, only the file that holds it; "测试连接" connects once, off the window's thread.
#pragma once

#include "Dialog.h"
#include "MqttSettings.h"

#include <functional>
#include <string>

class JobThread;

class CPublishSetDlg : public CDialog {
    Q_OBJECT
  public:
    // Connects once with the settings and says how it went, in words; runs on `jobs`.
    using ConnectionTest = std::function<std::string(const MqttSettings&)>;

    CPublishSetDlg(JobThread& jobs, ConnectionTest test, QWidget* parent = nullptr);

    // What the dialog shows at start and, once it ended with IDOK, what was entered and checked.
    MqttSettings m_settings;

    // Whether a connection test is out (the button is disabled meanwhile).
    bool Testing() const { return m_bTesting; }

  protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    void OnOK() override;

  private:
    // The fields as typed; false (said by the exchange) when a number did not parse.
    bool Entered(MqttSettings& settings);
    void OnTest();
    void ShowTestResult(const std::string& words);
    void ChooseFile(int editId, const QString& title);
    // The port follows TLS while it is one of the two usual ports.
    void OnCaFileEdited();

    JobThread& m_jobs;
    ConnectionTest m_test;
    MqttSettings m_entered;
    int m_nEnable = 0;
    bool m_bTesting = false;
};
