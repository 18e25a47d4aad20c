// The audio device's steering of the emulated clock, as a run in real time has it: the
// device sink reads the fill of the queue in front of the device and hands the machine's
// clock a factor, so that the card plays exactly as fast as the device takes its sound.
// The device and the host's clock are stand-ins, so the run is exact and takes no time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/audio/device_sink.h"
#include "machine/pc.h"
#include "platform/platform.h"
#include "tests/support/boot.h"
#include "tests/support/fakes.h"

namespace {

fakes::HostClock* host_clock = nullptr;
double pace = 0;  // emulated time over host time, over the whole run

// Ten seconds of the host's time of the card handing on its sound, 64 bytes at a time,
// as it plays at 22222 Hz.
int PlayForTenSeconds() {
  const pc::Nanos host_start = host_clock->HostNow(), start = pc::Now();
  uint8_t chunk[64];
  std::memset(chunk, 0x80, sizeof chunk);
  while (host_clock->HostNow() - host_start < 10'000'000'000) {
    pc::AudioPlay(chunk, sizeof chunk, 22222, pc::Now());
    DelayMs(3);
  }
  pace = static_cast<double>(pc::Now() - start) /
         static_cast<double>(host_clock->HostNow() - host_start);
  return 0;
}

TEST(ClockSteering, TheDevicesQueueSetsThePaceOfTheEmulatedClock) {
  struct Case {
    const char* name;
    double fill;  // seconds in the device's queue; its target is 0.02
    bool playing;
    double slowest, fastest;  // the pace the run must keep
  };
  // The factor stays within 1 +- 0.005; a queue far off its target takes it to the edge.
  const Case cases[] = {
      {"queue above its target: the card plays slower", 0.07, true, 0.9945, 0.997},
      {"queue below its target: the card plays faster", 0.0, true, 1.003, 1.0055},
      {"queue at its target: the host's pace", 0.02, true, 0.9999, 1.0001},
      {"device waiting for its start level: nothing to follow yet", 0.07, false, 0.9999, 1.0001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::HostClock clock;
    fakes::AudioDevice device(0.02);
    device.SetFill(c.fill);
    device.SetPlaying(c.playing);
    host::audio::DeviceSink sink(&pc::MachineClock(), &clock, &device);
    host_clock = &clock;
    pace = 0;
    boot::Bare bare;
    bare.virtual_clock = false;
    bare.wait = &clock;
    bare.open = [&sink] {
      std::string reason;
      ASSERT_TRUE(sink.Open("", &reason)) << reason;
      pc::AddAudioSink(&sink);
    };
    EXPECT_EQ(boot::RunBare(bare, PlayForTenSeconds), 0);
    sink.Close();
    EXPECT_GT(device.BytesPlayed(), 200'000u) << "the card's sound reached the device";
    EXPECT_GE(pace, c.slowest);
    EXPECT_LE(pace, c.fastest);
  }
}

}  // namespace
