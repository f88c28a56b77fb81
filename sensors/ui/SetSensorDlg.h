// "设置传感器": reads a sensor's configuration registers on opening and writes them back
// group by group over the main window's open port, polling paused by the opener. The reads
// and writes run on the bus worker; the buttons wait while one is under way.
#pragma once

#include "AcquisitionState.h"
#include "BusLink.h"
#include "Dialog.h"
#include "SensorParams.h"
#include "XTPButton.h"

#include <array>
#include <optional>

class CSetSensorDlg : public CDialog {
    Q_OBJECT
  public:
    // Each request waits `acq`'s BusTimeout as it stands when the request is made.
    CSetSensorDlg(BusLink& link, const AcquisitionState& acq, QWidget* parent = nullptr);

    int m_nSensorNo = 1; // set by the opener
    int m_nAddr = 1;     // every request goes here
    // A field without a value (not read, nothing entered) shows empty and is never written.
    SensorParamValues m_values;

  protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;

  private:
    template <class T> void Optional(CDataExchange& dx, int id, std::optional<T>& value);
    void Coefficient(CDataExchange& dx, int id, std::optional<float>& value);
    // Runs `work(params)` on the bus worker with the buttons disabled, then `done(result)`.
    template <class Work, class Done> void RunParams(Work work, Done done);
    // A write whose prompt is shown when it completes, even if the dialog was closed meanwhile.
    template <class Work> void RunWrite(Work work);
    void SetBusy(bool busy);
    void OnBearingGeometry();
    void OnControl(ControlCommand c);

    BusLink& m_link;
    const AcquisitionState& m_acq;
    std::array<CXTPButton, 8> m_buttons;
};
