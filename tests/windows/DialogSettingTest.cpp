#include "ui/DialogSetting.h"

#include "app/vornConfig.h"
#include "fakes/FakeWindowSystem.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <utility>

namespace {
constexpr EWindow W = EWindow::Setting;

// The five options as (box id, field of the configuration object, member of the window).
struct COption {
    const char* pszName;
    int nCtrl;
    int CvornConfig::*pConfig;
    int CSettingChecks::*pMember;
};
const COption kOptions[] = {
    {"LoginMini", 1018, &CvornConfig::m_bAutoLoginMini, &CSettingChecks::m_bCheckLoginMini},
    {"SysStart", 1017, &CvornConfig::m_bSystemLoginStart, &CSettingChecks::m_bCheckSysStart},
    {"PopDlg", 1019, &CvornConfig::m_bReceWarnPopDlg, &CSettingChecks::m_bCheckPopDlg},
    {"PlaySound", 1020, &CvornConfig::m_bReceWarnPopMiniMsg, &CSettingChecks::m_bCheckPlaySound},
    {"LostPopDlg", 1021, &CvornConfig::m_bHelloTimeoutPopDlg, &CSettingChecks::m_bCheckLostPopDlg},
};

void SetAll(CvornConfig& config, int nValue)
{
    for (const COption& o : kOptions)
        config.*o.pConfig = nValue;
}

class DialogSettingOption : public ::testing::TestWithParam<COption> {};

// Each box shows its own option and saves into its own member: only the option under test is on, and the
// user switches only its box off again.
TEST_P(DialogSettingOption, BoxShowsAndSavesItsOwnOption)
{
    const COption& o = GetParam();
    CvornConfig config;
    SetAll(config, 0);
    config.*o.pConfig = 1;
    CFakeWindowSystem ws;
    CDialogSetting dlg(ws, config);
    ws.OnModal(W, [&] {
        for (const COption& other : kOptions)
            EXPECT_EQ(ws.Check(W, other.nCtrl), other.nCtrl == o.nCtrl ? 1 : 0) << other.pszName;
        ws.SetUserCheck(W, o.nCtrl, 0);
        ws.SetUserCheck(W, o.nCtrl == 1017 ? 1018 : 1017, 1);
        ws.Click(W, IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    for (const COption& other : kOptions) {
        int nExpected = other.nCtrl == (o.nCtrl == 1017 ? 1018 : 1017) ? 1 : 0;
        EXPECT_EQ(dlg.*other.pMember, nExpected) << other.pszName;
    }
    EXPECT_EQ(config.*o.pConfig, 1) << "the window itself never changes the settings";
}

INSTANTIATE_TEST_SUITE_P(Options, DialogSettingOption, ::testing::ValuesIn(kOptions),
                         [](const auto& info) { return std::string(info.param.pszName); });

struct CStoredValue {
    const char* pszName;
    int nStored;
    int nShown;     // check state handed to the boxes, and the members after opening
    int nSavedAsIs; // the members after saving without touching the boxes
};
const CStoredValue kStoredValues[] = {
    {"Off", 0, 0, 0},       {"On", 1, 1, 1},           {"Two", 2, 2, 2},          {"Three", 3, 0, 0},
    {"MinusOne", -1, 0, 0}, {"IntMax", INT_MAX, 0, 0}, {"IntMin", INT_MIN, 0, 0},
};

class DialogSettingStoredValue : public ::testing::TestWithParam<CStoredValue> {};

TEST_P(DialogSettingStoredValue, OpensAndSavesUnchanged)
{
    const CStoredValue& v = GetParam();
    CvornConfig config;
    SetAll(config, v.nStored);
    CFakeWindowSystem ws;
    CDialogSetting dlg(ws, config);
    ws.OnModal(W, [&] {
        for (const COption& o : kOptions) {
            EXPECT_EQ(ws.Check(W, o.nCtrl), v.nShown) << o.pszName;
            EXPECT_EQ(dlg.*o.pMember, v.nShown) << o.pszName;
        }
        ws.Click(W, IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    for (const COption& o : kOptions) {
        EXPECT_EQ(dlg.*o.pMember, v.nSavedAsIs) << o.pszName;
        EXPECT_EQ(config.*o.pConfig, v.nStored) << o.pszName;
    }
}

INSTANTIATE_TEST_SUITE_P(Values, DialogSettingStoredValue, ::testing::ValuesIn(kStoredValues),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Cancel, the close box and Escape end the run without reading the boxes: the members keep what the window
// loaded, so a caller that saved them anyway would still store nothing new.
TEST(DialogSetting, EveryWayOutButSaveLeavesTheMembersAsLoaded)
{
    // The fake has no keyboard: Escape reaches the window's logic as OnEscape, as the window system calls it.
    const std::pair<const char*, std::function<void(CFakeWindowSystem&, CDialogSetting&)>> ways[] = {
        {"cancel", [](CFakeWindowSystem& ws, CDialogSetting&) { ws.Click(W, IDCANCEL); }},
        {"close box", [](CFakeWindowSystem& ws, CDialogSetting&) { ws.UserClose(W); }},
        {"escape", [](CFakeWindowSystem&, CDialogSetting& dlg) { dlg.OnEscape(); }},
    };
    for (const auto& [pszWay, leave] : ways) {
        CvornConfig config;
        SetAll(config, 1);
        CFakeWindowSystem ws;
        CDialogSetting dlg(ws, config);
        ws.OnModal(W, [&, &leave = leave] {
            for (const COption& o : kOptions)
                ws.SetUserCheck(W, o.nCtrl, 0);
            leave(ws, dlg);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL) << pszWay;
        for (const COption& o : kOptions) {
            EXPECT_EQ(dlg.*o.pMember, 1) << pszWay << " " << o.pszName;
            EXPECT_EQ(config.*o.pConfig, 1) << pszWay << " " << o.pszName;
        }
    }
}
} // namespace
