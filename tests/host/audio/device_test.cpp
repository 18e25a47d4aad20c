#include "host/audio/device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/pulse.h"
#include "tests/support/stderr.h"

namespace {

std::string TestPath(const std::string& name) {
  return std::string(AUDIO_TEST_DIR) + "/" + name;
}

// No usable audio driver (a name SDL does not know stands for a machine without sound):
// Open fails with a reason, says nothing on standard error, and the device stays a
// harmless no-op.
TEST(AudioDevice, NoDeviceFailsQuietlyWithAReason) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  host::audio::AudioDevice device;
  std::string reason;
  testfiles::StderrCapture err(TestPath("stderr.txt"));
  bool opened = device.Open(&reason);
  std::string said = err.Finish();
  EXPECT_FALSE(opened);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(said, "");
  EXPECT_FALSE(device.IsOpen());
  uint8_t bytes[64] = {};
  device.Play(bytes, sizeof bytes, 22222);
  EXPECT_EQ(device.Queue(), nullptr);
  EXPECT_EQ(device.QueuedSeconds(), 0.0);
  device.Close();
}

// The card's sound reaches the device converted: through SDL's disk driver, which plays
// in real time into a file, a constant level of the card (8-bit unsigned) comes out as
// the same level in the device's 16-bit frames at the device's rate, and after the card
// changes its rate the new level follows.
TEST(AudioDevice, ConvertsTheCardsBytesForTheDevice) {
  std::string out = TestPath("disk-audio.raw");
  std::remove(out.c_str());
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  host::audio::AudioDevice device;
  std::string reason;
  if (!device.Open(&reason)) GTEST_SKIP() << "no disk audio driver: " << reason;
  const host::audio::AudioDevice::Info& info = device.GetInfo();
  EXPECT_EQ(info.driver, "disk");
  EXPECT_EQ(info.rate, 48000);
  EXPECT_EQ(info.block_frames, 480);
  EXPECT_EQ(info.frame_bytes, 2);
  ASSERT_NE(device.Queue(), nullptr);
  EXPECT_EQ(device.Queue()->Capacity(), host::audio::AudioDevice::CapacityFrames(48000, 480) * 2);

  // Feeds `seconds` of one level, as the card would, never more than the queue's start
  // level ahead of the device.
  auto feed = [&](uint8_t level, uint32_t rate, double seconds) {
    std::vector<uint8_t> chunk(64, level);
    for (double t = 0; t < seconds; t += 64.0 / rate) {
      while (device.Queue()->Fill() > device.Queue()->StartLevel()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      device.Play(chunk.data(), chunk.size(), rate);
    }
  };
  feed(0xC0, 22222, 0.3);
  feed(0x40, 11025, 0.2);
  // Let the device play what is queued (bounded, for a host that starves its thread).
  for (int i = 0; i < 2000 && device.Queue()->Fill() > 0 && device.Queue()->Playing(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_GT(device.Queue()->GetStats().played, 0u);
  device.Close();

  const std::vector<uint8_t> raw = testfiles::ReadBytes(out);
  std::vector<int16_t> frames(raw.size() / 2);
  std::memcpy(frames.data(), raw.data(), frames.size() * 2);
  size_t high = 0, low = 0, high_end = 0, low_start = frames.size();
  for (size_t i = 0; i < frames.size(); ++i) {
    if (std::abs(frames[i] - 16384) < 400) ++high, high_end = i;
    if (std::abs(frames[i] + 16384) < 400) ++low, low_start = std::min(low_start, i);
  }
  // Most of 0.3 s and 0.2 s at 48 kHz (the edges of a level change lie between the
  // levels, and a starved device thread may have skipped a little).
  EXPECT_GT(high, 48000 * 0.3 * 0.6);
  EXPECT_GT(low, 48000 * 0.2 * 0.6);
  EXPECT_LT(high_end, low_start + 200);
}

// Through a real sound server: the device opens on PulseAudio, plays and closes. In the
// sanitizer build the leak check at the end of this test's process covers the device's
// whole life, the sound server's client library included: what that library keeps at
// exit is no leak of ours.
TEST(AudioDevice, PlaysThroughAPulseAudioServer) {
  testpulse::Server server;
  if (!server.Running()) GTEST_SKIP() << "no pulseaudio to run a private sound server";
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  setenv("PULSE_SERVER", server.Address().c_str(), 1);
  host::audio::AudioDevice device;
  std::string reason;
  ASSERT_TRUE(device.Open(&reason)) << reason;
  EXPECT_EQ(device.GetInfo().driver, "pulseaudio");
  std::vector<uint8_t> chunk(64, 0xC0);
  for (int i = 0; i < 22222 / 64 / 5; i++) {  // 0.2 s of the card
    while (device.Queue()->Fill() > device.Queue()->StartLevel()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    device.Play(chunk.data(), chunk.size(), 22222);
  }
  for (int i = 0; i < 2000 && device.Queue()->Fill() > 0 && device.Queue()->Playing(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(device.Queue()->GetStats().played, 0u);
  device.Close();
  unsetenv("PULSE_SERVER");
}

}  // namespace
