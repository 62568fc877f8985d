#pragma once

#include "app/SettingChecks.h"
#include "ui/WindowLogic.h"

class CvornConfig;

// The settings window: five check boxes for the options of the configuration object, "保 存" and "取 消".
// It only edits its own members (CSettingChecks); the caller hands them to SaveDialogConfig when the run
// ends with IDOK:
//     CDialogSetting dlg(ws, theConfig);
//     if (dlg.DoModal() == IDOK)
//         theConfig.SaveDialogConfig(dlg);
// Cancel, the close box and Escape end the run with IDCANCEL without reading the boxes.
class CDialogSetting : public CWindowLogic, public CSettingChecks {
public:
    CDialogSetting(IWindowSystem& ws, CvornConfig& config);

    // Loads the five options into the members and the boxes. A value below 0 or above 2 (a hand-edited
    // store) becomes 0 and shows unchecked; 2 is handed to the box as it is and shows as indeterminate.
    void OnInitDialog() override;
    // Save (IDOK, also Enter) reads the boxes into the members and ends the run with IDOK.
    void OnCommand(int nId) override;

private:
    CvornConfig& m_config;
};
