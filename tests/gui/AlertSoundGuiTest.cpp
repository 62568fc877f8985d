#include "ui/qt/QtWindowSystem.h"

#include "fakes/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <QSoundEffect>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>
#include <string>

namespace {
const QUrl kBuiltIn(QStringLiteral("qrc:/sounds/alert.wav"));

// A PCM wave file written by hand from the RIFF layout: mono, 8000 Hz, 16 bits, two silent samples.
const std::string kGoodWav("RIFF\x28\x00\x00\x00WAVE"
                           "fmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00"
                           "data\x04\x00\x00\x00\x00\x00\x00\x00",
                           48);

TEST(AlertSoundGui, PlaysTheConfiguredFileAndTheBuiltInSoundWithout)
{
    CTempDir dir;
    dir.Write("siren.wav", kGoodWav);
    CQtWindowSystem ws;
    ws.SetAlertSoundFile(dir.Str() + "/siren.wav");
    ws.PlayAlertSound();
    auto* pSound = ws.findChild<QSoundEffect*>();
    ASSERT_NE(pSound, nullptr);
    // A file that decodes stays, also where there is no sound device.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return pSound->status() == QSoundEffect::Ready || pSound->status() == QSoundEffect::Error; }, 5000));
    EXPECT_EQ(pSound->status(), QSoundEffect::Ready);
    EXPECT_EQ(pSound->source(), QUrl::fromLocalFile(QString::fromStdString(dir.Str() + "/siren.wav")));
    ws.SetAlertSoundFile("");
    EXPECT_EQ(pSound->source(), kBuiltIn);
}

TEST(AlertSoundGui, FileTheSoundCannotDecodeFallsBackToTheBuiltInSoundWithAWarning)
{
    CFakeClock clock;
    CLogCapture log;
    CTempDir dir;
    // The header the start-up check reads, then no chunk a wave decoder can use.
    dir.Write("odd.wav", std::string("RIFF\x10\x00\x00\x00WAVEjunkjunkjunk", 24));
    CQtWindowSystem ws;
    ws.SetAlertSoundFile(dir.Str() + "/odd.wav");
    ws.PlayAlertSound();
    auto* pSound = ws.findChild<QSoundEffect*>();
    ASSERT_NE(pSound, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pSound->source() == kBuiltIn; }, 5000));
    EXPECT_NE(log.Text(2023, 11, 14)
                  .find("[WARN]-alert sound " + dir.Str() +
                        "/odd.wav cannot be played by the sound device: the built-in sound plays"),
              std::string::npos)
        << log.Text(2023, 11, 14);
}
} // namespace
