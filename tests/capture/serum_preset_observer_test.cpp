/*
 * Drives the Serum preset observer against a scripted desktop, so windows, pictures, recognised
 * text, clock and log lie in the test's hands. A test paints a small id into the label strip of a
 * fake window picture, and the observer cuts, hashes and enlarges that strip before asking for its
 * text. The scripted platform reads the id back from the enlarged image and answers with the text
 * registered for it. The text is matched against a preset index, and a changed preset comes out as
 * a JSON line in the fixture. Reading a label takes two passes over the same picture, so tests run
 * passes in pairs. The last tests send lines over real loopback sockets.
 */
#include "capture/serum_preset_observer.h"

#include "base/json_read.h"
#include "capture/capture_listener.h"
#include "listener_harness.h"
#include "platform/os_error.h"
#include "records/capture_event.h"
#include "support/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

// Has a dash after the slash, so lines sent for this title carry the track name "Lead Synth".
constexpr std::string_view kTitle = "Serum 2/3-Lead Synth";
constexpr WindowHandle kWindow = 0x4a0001;
constexpr uint32_t kWidth = 1000;
constexpr uint32_t kHeight = 600;
// Bits of a label's id, painted white or black along the strip's first row.
constexpr uint32_t kIdBits = 16;

// ------------------------------------------------------------------ frames

// A window picture whose label strip carries `id`: everything dark, and the
// first row of the strip white where the id has a bit set.
Picture frame(uint16_t id, uint32_t width = kWidth, uint32_t height = kHeight) {
  // Four bytes a pixel in the order blue, green, red and a fourth byte. The buffer must be exactly
  // width * height * 4 long, 2,400,000 bytes at 1000 by 600.
  Picture p{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (size_t i = 0; i < p.bytes.size(); i += 4) {
    // The background weighs 30 * 20 + 59 * 30 + 11 * 40 = 2810, far below the white threshold of
    // 10500, so in the recognition image it turns black just like a bit that is 0.
    p.bytes[i] = 40;
    p.bytes[i + 1] = 30;
    p.bytes[i + 2] = 20;
    p.bytes[i + 3] = 0;
  }
  const LabelStrip s = label_strip(width, height);
  for (uint32_t bit = 0; bit < kIdBits; ++bit) {
    // Bit 0 sits at the strip's left edge. At 1000 by 600 the strip starts at column 448 of row
    // 26, so the id covers columns 448 to 463. The narrowest accepted window still has a strip 130
    // pixels wide, so 16 bits fit.
    uint8_t* px = p.bytes.data() + (size_t{s.top} * width + s.left + bit) * 4;
    const uint8_t level = (id >> bit) & 1 ? 255 : 0;
    px[0] = px[1] = px[2] = level;
  }
  return p;
}

// The id a recognition image carries (the strip enlarged four times).
uint16_t id_in(const Picture& image) {
  uint16_t id = 0;
  for (uint32_t bit = 0; bit < kIdBits; ++bit) {
    // Each strip pixel became a block of four by four, so bit b covers columns 4b to 4b + 3 of the
    // first rows. The probe takes column 4b + 1 in row 0, and the last factor 4 turns pixels into
    // bytes. Row 0 needs no stride, so the image width plays no part.
    if (image.bytes[(size_t{bit} * 4 + 1) * 4] == 255) id = static_cast<uint16_t>(id | (1u << bit));
  }
  return id;
}

// Computes one entry of the table for the reflected CRC-32 that zlib uses: eight shifts to the
// right, with the polynomial mixed in whenever a 1 bit falls out. The argument is a byte value, 0
// to 255.
uint32_t crc_entry(uint32_t i) {
  uint32_t c = i;
  for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  return c;
}

// Rewrites the last pixel of the label strip so that the strip's CRC-32 is
// `target`: four chosen bytes at the end of a message set any CRC.
void force_label_hash(Picture& window, uint32_t target) {
  // The window must be large enough to hold its strip, because the cut is dereferenced unchecked.
  // The id survives the change: it lies in the strip's first row, while the rewritten pixel is in
  // the last.
  const LabelStrip s = label_strip(window.width, window.height);
  auto strip = *cut_label_strip(window, s);
  const size_t n = strip.bytes.size() - 4;
  // zlib returns the CRC register inverted, so inverting once more gives the raw register after
  // everything but the last four bytes. For the usual window that is 325 * 24 * 4 - 4 = 31,196
  // bytes.
  const uint32_t start = ~static_cast<uint32_t>(crc32(0L, strip.bytes.data(), static_cast<uInt>(n)));
  uint32_t r = ~target;
  // Runs the CRC backwards from the wanted final register. One forward step shifts the register
  // right by eight and mixes in a table entry, so the register's top byte comes from that entry
  // alone. The 256 entries have distinct top bytes, so the search finds exactly one index below
  // 256. Removing the entry and shifting back gives the register one byte earlier.
  for (int step = 0; step < 4; ++step) {
    uint32_t i = 0;
    while ((crc_entry(i) >> 24) != (r >> 24)) ++i;
    r = ((r ^ crc_entry(i)) << 8) | i;
  }
  // Feeding four bytes equals mixing them into the register first and then feeding four zeros. The
  // difference between the register needed and the one reached is therefore the four bytes, lowest
  // byte first. They also overwrite the pixel's fourth byte, which the hash counts too.
  const uint32_t bytes = r ^ start;
  uint8_t* px = window.bytes.data() + (size_t{s.top + s.height - 1} * window.width + s.left + s.width - 1) * 4;
  for (int k = 0; k < 4; ++k) px[k] = static_cast<uint8_t>(bytes >> (8 * k));
}

// ------------------------------------------------------------------ the scripted desktop

struct ScriptedWindow {
  // Rectangle and picture are optional, so a test can play a window whose size or picture can't be
  // had, and they may disagree with each other.
  TopLevelWindow window;
  std::optional<WindowRect> rect;
  std::optional<Picture> picture;
};

ScriptedWindow serum_window(uint16_t id, WindowHandle handle = kWindow, std::string title = std::string(kTitle)) {
  // The rectangle is offset from the screen's origin but spans exactly the picture's 1000 by 600,
  // so a window made here passes the size checks until a test alters it.
  return ScriptedWindow{TopLevelWindow{handle, true, "Vst3PlugWindow", std::move(title)},
                        WindowRect{100, 50, 100 + kWidth, 50 + kHeight}, frame(id)};
}

// Answers the observer from plain members that a test may change between passes. It also records
// what it was asked: images, ids and sleeps.
class ScriptedPlatform final : public ObserverPlatform {
 public:
  std::expected<void, std::string> start_runtime() override { return runtime; }
  std::expected<void, std::string> start_recognition() override { return engine; }
  void list_windows(const std::function<bool(const TopLevelWindow&)>& visit) override {
    if (throw_on_list) throw std::runtime_error("enumeration broke");
    // Windows are visited in list order, and the walk stops as soon as the visitor returns false.
    for (const auto& w : windows) {
      if (!visit(w.window)) return;
    }
  }
  std::optional<WindowRect> window_rect(WindowHandle handle) override {
    const auto* w = find(handle);
    return w ? w->rect : std::nullopt;
  }
  // Ignores the size asked for and hands over the stored picture, which lets a test return one
  // that does not fit the window's rectangle.
  std::optional<Picture> window_picture(WindowHandle handle, uint32_t, uint32_t) override {
    const auto* w = find(handle);
    return w ? w->picture : std::nullopt;
  }
  std::expected<std::string, std::string> recognize_text(const Picture& image) override {
    // The image and its id are recorded before the lookup, so failed recognitions count in
    // `images` and `recognised` as well.
    images.push_back(image);
    const uint16_t id = id_in(image);
    recognised.push_back(id);
    auto it = texts.find(id);
    if (it == texts.end()) return std::unexpected("nothing readable");
    return it->second;
  }
  const Clock& clock() const override { return *manual; }
  // Moves the scripted clock instead of waiting, so a loop test takes no real time while the code
  // under test still sees time pass.
  void sleep(std::chrono::milliseconds d) override {
    sleeps.push_back(d);
    manual->advance_ms(d.count());
  }

  // The pointer leads into `windows` and is good only until a test assigns or changes that list.
  const ScriptedWindow* find(WindowHandle handle) const {
    for (const auto& w : windows) {
      if (w.window.handle == handle) return &w;
    }
    return nullptr;
  }

  std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>(1'718'000'000'123, 5'000'000);
  // A default expected<void> holds success, so both starts work unless a test puts an error here.
  std::expected<void, std::string> runtime;
  std::expected<void, std::string> engine;
  bool throw_on_list = false;
  std::vector<ScriptedWindow> windows;
  // Text by label id. An id missing here makes recognition fail, which differs from an id whose
  // text matches no preset.
  std::map<uint16_t, std::expected<std::string, std::string>> texts;
  std::vector<Picture> images;
  std::vector<uint16_t> recognised;
  std::vector<std::chrono::milliseconds> sleeps;
};

struct LogRecord {
  LogLevel level;
  std::string target;
  std::string text;
  bool operator==(const LogRecord&) const = default;
};

std::ostream& operator<<(std::ostream& os, const LogRecord& r) {
  return os << static_cast<int>(r.level) << " " << r.target << " " << r.text;
}

// Holds the scripted desktop, the preset index and the recorders for log, lines and index builds.
// The settings it hands out reach back into these members, so a change to `env`, `index` or
// `send_error` takes effect at the next call, even on an observer that already exists.
class ObserverTest : public ::testing::Test {
 protected:
  ObserverTest() {
    index.add("Alpha Pad", "/presets/Alpha Pad.fxp");
    index.add("BS - Wobble 01", "/presets/BS - Wobble 01.SerumPreset");
    index.add("Crystal Keys", "/presets/Crystal Keys.SerumPreset");
    // Ids 2 and 3 are different images that name the same preset, once exactly and once in lower
    // case without the dash. Id 5 reads as text that matches no preset, and ids not listed, such
    // as 6, fail to be read.
    platform.texts = {{1, "Alpha Pad"}, {2, "BS - Wobble 01"}, {3, "bs wobble 01"}, {4, "Crystal Keys"},
                      {5, "Zzqx"}};
  }

  ObserverSettings settings() {
    ObserverSettings s;
    // The callbacks capture this fixture, so an observer using them must not outlive it.
    s.env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    s.log = [this](LogLevel level, std::string_view target, std::string_view text) {
      std::lock_guard lock(mutex);
      logs.push_back({level, std::string(target), std::string(text)});
    };
    s.send_line = [this](std::string_view line) -> std::expected<void, std::string> {
      // The line is recorded before the error is returned, so `lines` counts attempts to send and
      // not successes.
      lines.emplace_back(line);
      if (send_error) return std::unexpected(*send_error);
      return {};
    };
    // Notes which profile folder was passed and returns a copy of the fixture's index as it stands
    // then. Presets added later reach an observer only when it builds its index again.
    s.build_index = [this](const std::optional<std::string>& profile) {
      profiles_indexed.push_back(profile);
      return index;
    };
    return s;
  }

  // Creates the observer at the first use and keeps it for the rest of the test, so window state
  // carries over from one `show` to the next. A test can still replace the index before its first
  // pass.
  SerumPresetObserver& observer() {
    if (!observer_) observer_ = std::make_unique<SerumPresetObserver>(platform, settings());
    return *observer_;
  }

  // Shows label `id` in the one Serum window for `passes` passes, 250 ms apart.
  void show(uint16_t id, int passes) {
    // Replaces the whole desktop, so other windows vanish. The clock also moves after the last
    // pass: two passes run at 0 and 250 ms and leave the clock at 500 ms.
    platform.windows = {serum_window(id)};
    for (int i = 0; i < passes; ++i) {
      observer().pass();
      platform.manual->advance_ms(250);
    }
  }

  std::vector<std::string> preset_names_sent() const {
    std::vector<std::string> names;
    // value() throws when a line is not valid JSON, so a malformed line fails the test here.
    for (const auto& l : lines) names.push_back(parse_json(l).value()["payload"]["preset_name"].get<std::string>());
    return names;
  }

  size_t count_logs(LogLevel level) const {
    size_t n = 0;
    for (const auto& r : logs) n += r.level == level ? 1 : 0;
    return n;
  }

  ScriptedPlatform platform;
  SerumPresetIndex index;
  std::map<std::string, std::string> env;
  std::mutex mutex;
  std::vector<LogRecord> logs;
  std::vector<std::string> lines;
  std::optional<std::string> send_error;
  std::vector<std::optional<std::string>> profiles_indexed;
  // Declared last and therefore destroyed first, while the platform and the recorders it uses
  // still exist.
  std::unique_ptr<SerumPresetObserver> observer_;
};

// ------------------------------------------------------------------ pure steps

TEST(SerumWindowSelection, TakesVisiblePluginWindowsOfSerum) {
  // The title must begin with "Serum 2/" or "Serum 2 FX/", slash included, and class and title are
  // compared with their case. Nothing is needed after the slash, and a leading space is enough for
  // a refusal.
  struct Case {
    bool visible;
    std::string class_name, title;
    bool taken;
  } cases[] = {
      {true, "Vst3PlugWindow", "Serum 2/2-Keys", true},
      {true, "Vst3PlugWindow", "Serum 2 FX/1-Bus", true},
      {true, "Vst3PlugWindow", "Serum 2/", true},
      {true, "Vst3PlugWindow", "Serum 2", false},
      {true, "Vst3PlugWindow", "serum 2/2-Keys", false},
      {true, "Vst3PlugWindow", " Serum 2/2-Keys", false},
      {true, "vst3plugwindow", "Serum 2/2-Keys", false},
      {true, "GtkWindow", "Serum 2/2-Keys", false},
      {false, "Vst3PlugWindow", "Serum 2/2-Keys", false},
  };
  for (const auto& c : cases) {
    auto got = collect_serum_window(TopLevelWindow{7, c.visible, c.class_name, c.title});
    EXPECT_EQ(got.has_value(), c.taken) << c.class_name << " " << c.title << " visible " << c.visible;
    if (got) {
      EXPECT_EQ(got->title, c.title);
      EXPECT_EQ(got->handle, 7u);
    }
  }
}

TEST(SerumWindowSize, AcceptsFourHundredByTwoHundredFiftyUpToEightThousand) {
  // Both ends of each range are accepted: widths from 400 to 8000 and heights from 250 to 8000.
  // The cases step one past each limit.
  struct Case {
    int64_t w, h;
    bool ok;
  } cases[] = {{399, 600, false}, {400, 600, true}, {1000, 250, true}, {1000, 249, false},
               {8000, 8000, true}, {8001, 600, false}, {1000, 8001, false}, {0, 0, false}};
  for (const auto& c : cases) EXPECT_EQ(serum_window_size_accepted(c.w, c.h), c.ok) << c.w << "x" << c.h;
}

TEST(LabelStripGeometry, FloorsEachSideAndKeepsTwentyFourRows) {
  // The sides are thousandths of the window, rounded down: left 448 and width 325 of its width,
  // top 44 and height 39 of its height. For 400 by 250, left is 179.2, cut to 179, and top is
  // exactly 11. Its height would be 9.75, so the minimum of 24 rows applies, as it does at 600
  // rows with 23.4. At 1000 rows the share gives 39.
  struct Case {
    uint32_t w, h;
    LabelStrip strip;
  } cases[] = {{1000, 600, {448, 26, 325, 24}},
               {400, 250, {179, 11, 130, 24}},
               {1600, 1000, {716, 44, 520, 39}},
               {8000, 8000, {3584, 352, 2600, 312}}};
  for (const auto& c : cases) {
    const auto s = label_strip(c.w, c.h);
    EXPECT_EQ(std::tie(s.left, s.top, s.width, s.height),
              std::tie(c.strip.left, c.strip.top, c.strip.width, c.strip.height))
        << c.w << "x" << c.h;
  }
}

TEST(LabelStripGeometry, CutsTheStripRowsAndRefusesOneOutsideThePicture) {
  // Each byte equals its own offset, so the expected bytes show where they came from. A row is 16
  // bytes, so the strip at column 1, row 1 starts at 16 + 4 = 20 and its second row at 32 + 4 =
  // 36.
  Picture p{4, 3, {}};
  for (uint8_t i = 0; i < 48; ++i) p.bytes.push_back(i);
  auto strip = cut_label_strip(p, LabelStrip{1, 1, 2, 2});
  ASSERT_TRUE(strip);
  EXPECT_EQ(strip->width, 2u);
  EXPECT_EQ(strip->height, 2u);
  EXPECT_EQ(strip->bytes, (std::vector<uint8_t>{20, 21, 22, 23, 24, 25, 26, 27, 36, 37, 38, 39, 40, 41, 42, 43}));
  // Column 3 plus width 2 ends at 5 in a picture 4 wide, and below, row 2 plus height 2 ends at 4
  // in one 3 high. A strip that sticks out is refused whole, not clipped.
  EXPECT_FALSE(cut_label_strip(p, LabelStrip{3, 0, 2, 1}));
  EXPECT_FALSE(cut_label_strip(p, LabelStrip{0, 2, 1, 2}));
}

TEST(LabelHash, IsZlibCrc32OfTheStripBytes) {
  // One pixel of four letters shows that the fourth byte is hashed along with the three colours.
  Picture strip{1, 1, {'a', 'b', 'c', 'd'}};
  EXPECT_EQ(label_hash(strip), 0xed82cd11u);  // CRC-32 of "abcd"
}

TEST(RecognitionImage, EnlargesFourTimesAndCutsAtTheThreshold) {
  // B, G, R, fourth byte. 30R + 59G + 11B: 10500 and 10502 are white,
  // 10499 and 10443 black.
  Picture strip{2, 2, {105, 105, 105, 7,  // 10500
                       0, 178, 0, 7,      // 10502
                       104, 105, 105, 7,  // 10489
                       0, 177, 0, 7}};    // 10443
  const auto image = recognition_image(strip);
  ASSERT_EQ(image.width, 8u);
  ASSERT_EQ(image.height, 8u);
  ASSERT_EQ(image.bytes.size(), 8u * 8 * 4);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      const uint8_t* px = image.bytes.data() + (size_t{y} * 8 + x) * 4;
      // Strip row 0 fills image rows 0 to 3, and both its pixels reach the threshold of 10500. Row
      // 1 fills rows 4 to 7, and both its pixels stay below. The green values mark the edge
      // closely: 59 * 178 = 10502 and 59 * 177 = 10443.
      const uint8_t want = y < 4 ? 255 : 0;
      EXPECT_EQ(px[0], want) << x << "," << y;
      EXPECT_EQ(px[1], want);
      EXPECT_EQ(px[2], want);
      // The fourth byte is set to 255 in black and white pixels alike and not copied from the
      // source, where it is 7.
      EXPECT_EQ(px[3], 255);
    }
  }
}

TEST(RecognitionImage, OfAThousandBySixHundredWindowIsThirteenHundredByNinetySix) {
  const auto strip = cut_label_strip(frame(1), label_strip(1000, 600));
  ASSERT_TRUE(strip);
  const auto image = recognition_image(*strip);
  // The strip of such a window is 325 by 24, and both sides grow four times.
  EXPECT_EQ(image.width, 1300u);
  EXPECT_EQ(image.height, 96u);
}

TEST(TrackNameFromTitle, TakesTheTextAfterTheFirstDashAfterTheSlash) {
  // Only the first dash after the slash separates, so "Mid-Bass" keeps its own. Spaces and tabs
  // around the name are removed, and a name that is empty afterwards counts as none. A dash in a
  // title without a slash does not help.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Serum 2/3-Lead Synth", "Lead Synth"},
      {"Serum 2/5-Mid-Bass", "Mid-Bass"},
      {"Serum 2 FX/1-  Bus \t", "Bus"},
      {"Serum 2/Bass", std::nullopt},
      {"Serum 2/4-", std::nullopt},
      {"Serum 2/4-   ", std::nullopt},
      {"Serum 2/", std::nullopt},
      {"Serum-2 no slash", std::nullopt},
  };
  for (const auto& [title, want] : cases) EXPECT_EQ(track_name_from_title(title), want) << title;
}

TEST(SerumPresetLine, WritesNullsForNoPathAndNoTrack) {
  // The quotes in the name must come out escaped in the description, the payload and the title.
  // The hash 255 becomes eight hex digits with leading zeros, the keys are in alphabetical order,
  // and the line ends in a newline.
  const PresetMatch match{"Pad \"1\"", "pad 1", std::nullopt, "filename_exact"};
  EXPECT_EQ(serum_preset_line("Serum 2/Bass", 255, match, 0),
            "{\"description\":\"Loaded Pad \\\"1\\\" in Serum 2.\",\"event_type\":\"device_preset_changed\","
            "\"payload\":{\"capture_hash\":\"000000ff\",\"device_name\":\"Serum 2\",\"match_kind\":\"filename_exact\","
            "\"observer\":\"serum_window_label\",\"ocr_text\":\"pad 1\",\"preset_name\":\"Pad \\\"1\\\"\","
            "\"preset_path\":null,\"track_name\":null,\"window_title\":\"Serum 2/Bass\"},\"protocol\":\"tarrow.v2\","
            "\"source\":\"serum_window_observer\",\"timestamp_ms\":0,\"title\":\"Serum 2 preset: Pad \\\"1\\\"\"}\n");
}

TEST(ObserverSwitch, OnlyOneAndTrueTurnItOff) {
  // The value is compared exactly, with no trimming and no folding of case, and an unset variable
  // leaves the observer on.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"1", true}, {"true", true}, {"TRUE", false}, {"True", false}, {"yes", false},
      {"0", false}, {"", false}, {" 1", false}, {"\xff", false}, {std::nullopt, false}};
  for (const auto& [value, off] : cases) EXPECT_EQ(observer_disabled(value), off) << value.value_or("<unset>");
}

// ------------------------------------------------------------------ passes

TEST_F(ObserverTest, SendsTheExactLineWhenThePresetChanges) {
  // The label of the second preset is made to hash to 0x000000ff.
  index = SerumPresetIndex{};
  index.add("Alpha Pad", "C:\\Users\\me\\Documents\\Xfer\\Serum 2 Presets\\Presets\\Alpha Pad.SerumPreset");
  index.add("BS - Wobble 01",
            "C:\\Users\\me\\Documents\\Xfer\\Serum 2 Presets\\Presets\\BS - Wobble 01.SerumPreset");
  // The label's bytes are chosen so that capture_hash is known in advance and has leading zeros.
  // Without this, the expected line would depend on the painted picture.
  ScriptedWindow wobble = serum_window(2);
  force_label_hash(*wobble.picture, 0xff);
  ASSERT_EQ(label_hash(*cut_label_strip(*wobble.picture, label_strip(kWidth, kHeight))), 0xffu);

  platform.windows = {serum_window(1)};
  // Two passes read "Alpha Pad", which becomes the starting point and sends nothing.
  observer().pass();
  observer().pass();
  EXPECT_EQ(platform.recognised, std::vector<uint16_t>{1});
  EXPECT_TRUE(lines.empty());

  platform.windows = {wobble};
  observer().pass();
  EXPECT_TRUE(lines.empty());
  // The expected timestamp_ms is the wall clock of the pass that sends the line, so it is set to a
  // known value just before.
  platform.manual->set_wall_ms(1'718'000'000'123);
  observer().pass();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            R"({"description":"Loaded BS - Wobble 01 in Serum 2.","event_type":"device_preset_changed","payload":{"capture_hash":"000000ff","device_name":"Serum 2","match_kind":"filename_exact","observer":"serum_window_label","ocr_text":"BS - Wobble 01","preset_name":"BS - Wobble 01","preset_path":"C:\\Users\\me\\Documents\\Xfer\\Serum 2 Presets\\Presets\\BS - Wobble 01.SerumPreset","track_name":"Lead Synth","window_title":"Serum 2/3-Lead Synth"},"protocol":"tarrow.v2","source":"serum_window_observer","timestamp_ms":1718000000123,"title":"Serum 2 preset: BS - Wobble 01"})"
            "\n");
  EXPECT_EQ(logs.back(), (LogRecord{LogLevel::Info, std::string(kWindowsObserverTarget),
                                    "Serum preset observer: BS - Wobble 01 (Serum 2/3-Lead Synth)"}));
}

TEST_F(ObserverTest, ANewWindowIsReadOnItsSecondPassAndItsFirstPresetIsOnlyAStart) {
  // One pass sees the label for the first time, and the second finds it unchanged and reads it.
  // The preset found then is stored but not sent, since nothing is known to have changed.
  show(1, 1);
  EXPECT_TRUE(platform.recognised.empty());
  show(1, 1);
  EXPECT_EQ(platform.recognised, std::vector<uint16_t>{1});
  EXPECT_EQ(observer().windows().at(kWindow).last_preset, "Alpha Pad");
  show(1, 5);
  EXPECT_EQ(platform.recognised.size(), 1u) << "an image is read once";
  EXPECT_TRUE(lines.empty());
}

TEST_F(ObserverTest, SendsOnEachChangeOfNameAndNotForANewImageOfTheSameName) {
  show(1, 2);  // Alpha Pad: the start
  show(2, 1);
  EXPECT_TRUE(lines.empty()) << "a changed label waits one more pass";
  show(2, 3);  // BS - Wobble 01
  show(3, 2);  // another image reading as the same preset
  show(1, 2);  // back to Alpha Pad
  // Id 1 is read a second time after 2 and 3: an image is skipped only while it stays the one read
  // last. Id 3 is read but sends nothing, because its name equals the stored preset.
  EXPECT_EQ(platform.recognised, (std::vector<uint16_t>{1, 2, 3, 1}));
  EXPECT_EQ(preset_names_sent(), (std::vector<std::string>{"BS - Wobble 01", "Alpha Pad"}));
  EXPECT_EQ(count_logs(LogLevel::Info), 3u);  // the index, and one per line
}

TEST_F(ObserverTest, ALabelThatChangesInEveryPassIsNeverRead) {
  // Twenty passes with twenty different labels. Each change sets the count back to 1, and reading
  // needs 2.
  for (uint16_t id = 10; id < 30; ++id) show(id, 1);
  EXPECT_TRUE(platform.recognised.empty());
  EXPECT_EQ(observer().windows().at(kWindow).stable_passes, 1);
}

TEST_F(ObserverTest, StablePassesStopCountingAt255) {
  // A count that wrapped at 256 would show 300 - 256 = 44 here. The passes cover 75 seconds, far
  // short of the ten minutes after which the index is built anew.
  show(1, 300);
  EXPECT_EQ(observer().windows().at(kWindow).stable_passes, 255);
  EXPECT_EQ(platform.recognised.size(), 1u);
}

TEST_F(ObserverTest, TextThatMatchesNoPresetIsLoggedOnceAndNotReadAgain) {
  show(5, 6);
  EXPECT_EQ(platform.recognised, std::vector<uint16_t>{5});
  EXPECT_TRUE(lines.empty());
  const LogRecord want{LogLevel::Debug, std::string(kWindowsObserverTarget),
                       "Serum preset observer could not resolve OCR \"Zzqx\" (Serum 2/3-Lead Synth)"};
  EXPECT_EQ(std::count(logs.begin(), logs.end(), want), 1);
  // Unmatched text is not kept as the window's preset, so it does not serve as the starting point
  // either.
  EXPECT_FALSE(observer().windows().at(kWindow).last_preset);
}

TEST_F(ObserverTest, AFailedRecognitionIsQuietAndNotRetriedForTheSameImage) {
  show(6, 5);  // id 6 has no text: recognition fails
  EXPECT_EQ(platform.recognised, std::vector<uint16_t>{6});
  EXPECT_EQ(count_logs(LogLevel::Debug), 0u);
  EXPECT_EQ(count_logs(LogLevel::Warn), 0u);
  // The failure belongs to that image alone, and a different label is read as usual.
  show(1, 2);
  EXPECT_EQ(observer().windows().at(kWindow).last_preset, "Alpha Pad");
}

TEST_F(ObserverTest, AFailedLineCountsAsSentAndIsNotRepeated) {
  send_error = "could not reach the capture listener: Connection refused (os error 111)";
  // The start, which sends nothing. The change to id 2 then makes the one attempt, which fails.
  show(1, 2);
  show(2, 2);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(logs.back(), (LogRecord{LogLevel::Warn, std::string(kWindowsObserverTarget),
                                    "Serum preset observer: could not reach the capture listener: Connection refused "
                                    "(os error 111)"}));
  send_error.reset();
  show(3, 2);  // the same preset again: nothing to send
  EXPECT_EQ(lines.size(), 1u);
  // The stored preset moved on although the line was lost. That is why id 3, which reads as the
  // same preset, causes no second attempt.
  EXPECT_EQ(observer().windows().at(kWindow).last_preset, "BS - Wobble 01");
}

TEST_F(ObserverTest, SkipsWindowsOfTheWrongSizeOrWithoutAPicture) {
  ScriptedWindow narrow = serum_window(1, 1);
  // One pixel below the smallest accepted width, while `wide` below sits exactly on it.
  narrow.rect = WindowRect{0, 0, 399, 600};
  ScriptedWindow wide = serum_window(1, 2);
  wide.rect = WindowRect{0, 0, 400, 600};
  wide.picture = frame(1, 400, 600);
  ScriptedWindow no_rect = serum_window(1, 3);
  no_rect.rect.reset();
  ScriptedWindow no_picture = serum_window(1, 4);
  no_picture.picture.reset();
  ScriptedWindow wrong_picture = serum_window(1, 5);
  // The picture is 900 wide while the window's rectangle says 1000, so the two do not agree and
  // the window is skipped.
  wrong_picture.picture = frame(1, 900, 600);
  ScriptedWindow upside_down = serum_window(1, 6);
  // Right and bottom lie before left and top, which gives a size of -1000 by -600. It must fail
  // the size check and not wrap into a large positive number.
  upside_down.rect = WindowRect{1000, 600, 0, 0};
  platform.windows = {narrow, wide, no_rect, no_picture, wrong_picture, upside_down};
  // Two passes, so that the one accepted window also gets as far as having its label read.
  observer().pass();
  observer().pass();
  EXPECT_EQ(observer().windows().size(), 1u);
  EXPECT_TRUE(observer().windows().contains(2));
  EXPECT_EQ(platform.recognised.size(), 1u);
  EXPECT_EQ(platform.images.at(0).width, 520u);  // 4 × ⌊325 · 400 / 1000⌋
}

TEST_F(ObserverTest, AWindowUnseenForThreeWholeSecondsStartsAgain) {
  show(1, 2);  // Alpha Pad is the start
  ScriptedWindow minimised = serum_window(2);
  // At 160 by 24 the window is still listed but too small to be accepted, so it counts as unseen.
  minimised.rect = WindowRect{0, 0, 160, 24};
  // Keeps an accepted Serum window on the desktop. Without one, the states would be dropped at
  // once and the three seconds could not be observed.
  ScriptedWindow other = serum_window(4, 99, "Serum 2 FX/1-Bus");

  // Out of sight for 2,999 ms: still known, so the next preset is sent.
  platform.windows = {minimised, other};
  observer().pass();
  // The window was last seen at 250 ms and the clock now stands at 500 ms. Adding 2,749 gives
  // 3,249 ms, so it has been unseen for 2,999 ms.
  platform.manual->advance_ms(2'749);
  observer().pass();
  EXPECT_TRUE(observer().windows().contains(kWindow));
  show(2, 2);
  EXPECT_EQ(preset_names_sent(), std::vector<std::string>{"BS - Wobble 01"});

  // Out of sight for 3,000 ms: forgotten, so what it shows next is a start.
  platform.windows = {minimised, other};
  observer().pass();
  // The last sighting was one 250 ms step before the pass above, so 2,750 more make exactly 3,000
  // ms, which already counts as too long.
  platform.manual->advance_ms(2'750);
  observer().pass();
  EXPECT_FALSE(observer().windows().contains(kWindow));
  show(1, 2);
  EXPECT_EQ(observer().windows().at(kWindow).last_preset, "Alpha Pad");
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(ObserverTest, WhenNoSerumWindowIsLeftEveryStateIsForgotten) {
  show(1, 2);
  platform.windows = {ScriptedWindow{TopLevelWindow{1, true, "GtkWindow", "Tarrow"}, {}, {}}};
  // The states go in this very pass, without the three seconds allowed while another Serum window
  // is open. The returned wait is the longer one used when there is nothing to watch.
  EXPECT_EQ(observer().pass(), std::chrono::milliseconds(1'000));
  EXPECT_TRUE(observer().windows().empty());
  show(2, 2);
  EXPECT_TRUE(lines.empty()) << "the reappearing window starts again";
}

TEST_F(ObserverTest, BuildsTheIndexAtTheFirstWindowAndAgainAfterTenMinutes) {
  env["USERPROFILE"] = "/home/me";
  platform.windows = {};
  EXPECT_EQ(observer().pass(), std::chrono::milliseconds(1'000));
  EXPECT_TRUE(profiles_indexed.empty()) << "no index without a Serum window";

  show(1, 1);
  ASSERT_EQ(profiles_indexed.size(), 1u);
  EXPECT_EQ(profiles_indexed[0], "/home/me");
  EXPECT_EQ(logs.back(), (LogRecord{LogLevel::Info, std::string(kWindowsObserverTarget),
                                    "Serum preset observer indexed 3 preset files"}));
  // `show` left the clock 250 ms past the build, so taking 250 off puts the next pass exactly 599
  // seconds after it. The same correction below brings it to 600 seconds, where the index is built
  // again.
  platform.manual->advance_ms(599'000 - 250);
  show(1, 1);
  EXPECT_EQ(profiles_indexed.size(), 1u) << "599 whole seconds";
  platform.manual->advance_ms(1'000 - 250);
  // Added before the pass that rebuilds, so the count in the log rises from 3 to 4 and proves that
  // a new index was taken.
  index.add("Delta Lead", "/presets/Delta Lead.fxp");
  show(1, 1);
  EXPECT_EQ(profiles_indexed.size(), 2u);
  EXPECT_EQ(logs.back().text, "Serum preset observer indexed 4 preset files");
}

TEST_F(ObserverTest, WithoutAUserProfileTheHomeFolderIsIndexed) {
  env["HOME"] = "/home/me";
  show(1, 1);
  env.erase("HOME");
  platform.manual->advance_ms(600'000);
  show(1, 1);
  // USERPROFILE is never set here, so HOME stands in for it. With neither set, the index is still
  // built, but without a folder.
  EXPECT_EQ(profiles_indexed, (std::vector<std::optional<std::string>>{"/home/me", std::nullopt}));
}

TEST_F(ObserverTest, MatchesAgainstThePresetFilesOfTheUserProfile) {
  test::TempDir profile;
  const fs::path presets = profile.path() / "Documents/Xfer/Serum 2 Presets/Presets/Pack";
  fs::create_directories(presets);
  std::ofstream(presets / "Crystal Keys.SerumPreset") << "preset";
  std::ofstream(presets / "Alpha Pad.fxp") << "preset";
  env["USERPROFILE"] = profile.path().string();
  auto s = settings();
  // With no builder given, the observer makes its index from the files on disk. The fixture's own
  // presets play no part here.
  s.build_index = nullptr;
  SerumPresetObserver real(platform, s);
  platform.windows = {serum_window(1)};
  // The clock stands still between these passes, which shows that a label settles by the number of
  // passes and not by elapsed time.
  real.pass();
  real.pass();
  platform.windows = {serum_window(4)};
  real.pass();
  real.pass();
  ASSERT_EQ(lines.size(), 1u);
  const Json line = parse_json(lines[0]).value();
  EXPECT_EQ(line["payload"]["preset_name"], "Crystal Keys");
  // The file lies one folder below Presets, so subfolders are searched too, and the path sent is
  // the full one.
  EXPECT_EQ(line["payload"]["preset_path"], (presets / "Crystal Keys.SerumPreset").string());
}

// ------------------------------------------------------------------ the loop and its start

TEST_F(ObserverTest, TheLoopEndsWhenTheRuntimeOrTheEngineCannotStart) {
  // The runtime starts before the recognition engine. Either failure ends the loop with its reason
  // as the result, before any pass or sleep.
  platform.runtime = std::unexpected("no apartment");
  EXPECT_EQ(run_serum_preset_observer(platform, settings()), "Observer Runtime initialization failed: no apartment");
  platform.runtime = {};
  platform.engine = std::unexpected("no language");
  EXPECT_EQ(run_serum_preset_observer(platform, settings()), "Tesseract OCR is unavailable: no language");
  EXPECT_TRUE(platform.sleeps.empty());
}

TEST_F(ObserverTest, TheLoopSleepsLongerWhileNoSerumWindowIsOpen) {
  auto s = settings();
  int passes = 0;
  // Asked once before each pass. The window appears ahead of the third pass and the fifth question
  // ends the loop, which gives four passes and four sleeps.
  s.keep_running = [&] {
    if (passes == 2) platform.windows = {serum_window(1)};
    return passes++ < 4;
  };
  EXPECT_EQ(run_serum_preset_observer(platform, s), std::nullopt);
  EXPECT_EQ(platform.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1'000),
                                                                      std::chrono::milliseconds(1'000),
                                                                      std::chrono::milliseconds(250),
                                                                      std::chrono::milliseconds(250)}));
  // The third pass sees the label for the first time and the fourth reads it.
  EXPECT_EQ(platform.recognised, std::vector<uint16_t>{1});
}

// Tests the start of the observer: the switch, then opening the desktop, then the thread. Counters
// show how far a start got, and the two optional errors make either step fail.
class ObserverStartTest : public ObserverTest {
 protected:
  ObserverStart start_with(std::optional<std::string> switch_off) {
    // Without a value, `env` is left as it is, which is how an unset variable is played.
    if (switch_off) env["TARROW_DISABLE_SERUM_OBSERVER"] = *switch_off;
    ObserverStart start;
    start.settings = settings();
    start.open_platform = [this]() -> std::expected<std::unique_ptr<ObserverPlatform>, std::string> {
      ++platforms_opened;
      if (open_error) return std::unexpected(*open_error);
      auto p = std::make_unique<ScriptedPlatform>();
      // The platform opens but its runtime refuses to start, so the loop returns at once with a
      // known reason. That lets the thread body run to its end inside the call.
      p->runtime = std::unexpected("no runtime here");
      return p;
    };
    start.start_thread = [this](std::function<void()> body) -> std::expected<void, std::string> {
      ++threads_started;
      if (thread_error) return std::unexpected(*thread_error);
      body();  // the scripted loop ends at once, so it can run here
      return {};
    };
    return start;
  }

  int platforms_opened = 0;
  int threads_started = 0;
  std::optional<std::string> open_error;
  std::optional<std::string> thread_error;
};

TEST_F(ObserverStartTest, OneOrTrueSwitchesItOffWithOneRecord) {
  for (const char* value : {"1", "true"}) {
    logs.clear();
    start_serum_preset_observer(start_with(value));
    EXPECT_EQ(logs, (std::vector<LogRecord>{{LogLevel::Info, std::string(kObserverTarget),
                                             "Serum preset observer disabled by TARROW_DISABLE_SERUM_OBSERVER"}}));
  }
  // The switch is checked first, so a disabled observer touches neither the desktop nor a thread.
  EXPECT_EQ(platforms_opened, 0);
  EXPECT_EQ(threads_started, 0);
}

TEST_F(ObserverStartTest, AnyOtherValueStartsTheThread) {
  for (std::optional<std::string> value : {std::optional<std::string>("TRUE"), std::optional<std::string>("yes"),
                                           std::optional<std::string>("0"), std::optional<std::string>(""),
                                           std::optional<std::string>()}) {
    env.clear();
    logs.clear();
    start_serum_preset_observer(start_with(value));
    // Reasons that end a running loop are logged under kWindowsObserverTarget, while the start
    // itself logs under kObserverTarget. Both may appear for one observer, so the tests keep them
    // apart.
    EXPECT_EQ(logs, (std::vector<LogRecord>{{LogLevel::Warn, std::string(kWindowsObserverTarget),
                                             "Serum preset observer stopped: Observer Runtime initialization failed: "
                                             "no runtime here"}}));
  }
  EXPECT_EQ(threads_started, 5);
}

TEST_F(ObserverStartTest, ADesktopThatCannotBeOpenedOrAThreadThatCannotStartLeavesItOff) {
  open_error = "there is no X display to watch (DISPLAY is not set)";
  start_serum_preset_observer(start_with(std::nullopt));
  // The desktop is opened before the thread is started, so a desktop that can't be opened costs no
  // thread.
  EXPECT_EQ(threads_started, 0);
  open_error.reset();
  // EAGAIN is what the system reports when it lacks the resources for another thread. The desktop
  // opens this time and only the thread fails.
  thread_error = os_error_text(EAGAIN);
  start_serum_preset_observer(start_with(std::nullopt));
  EXPECT_EQ(logs, (std::vector<LogRecord>{
                      {LogLevel::Warn, std::string(kObserverTarget),
                       "Serum preset observer did not start: there is no X display to watch (DISPLAY is not set)"},
                      {LogLevel::Warn, std::string(kObserverTarget),
                       "Serum preset observer did not start: " + os_error_text(EAGAIN)}}));
}

TEST_F(ObserverStartTest, AFailureInsideTheLoopEndsOnlyTheObserver) {
  auto start = start_with(std::nullopt);
  start.open_platform = []() -> std::expected<std::unique_ptr<ObserverPlatform>, std::string> {
    auto p = std::make_unique<ScriptedPlatform>();
    // Listing windows throws from inside a pass. The scripted thread runs the body in the calling
    // test, so an exception that got out would fail the test instead of becoming a warning.
    p->throw_on_list = true;
    return p;
  };
  start_serum_preset_observer(std::move(start));
  EXPECT_EQ(logs, (std::vector<LogRecord>{{LogLevel::Warn, std::string(kWindowsObserverTarget),
                                           "Serum preset observer stopped: enumeration broke"}}));
}

// ------------------------------------------------------------------ over TCP

// A loopback port with nothing listening on it.
uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(SendCaptureLine, DeliversTheLineToTheListenerWhichReadsItAsAPresetEvent) {
  test::ListenerHarness listener;
  ASSERT_TRUE(listener.start());
  const PresetMatch match{"BS - Wobble 01", "bs wobble 01", "/p/BS - Wobble 01.fxp", "filename_exact"};
  const std::string line = serum_preset_line(kTitle, 0xff, match, 1'718'000'000'123);
  ASSERT_TRUE(send_capture_line(listener.address(), line));
  // The listener works on its own threads, so the test waits for the line to be handled and then
  // for the event to be queued. Draining earlier could find nothing.
  ASSERT_TRUE(test::eventually([&] { return listener.handled().size() == 1; }));
  // The listener hands lines on without their newline, so it is added back before the comparison.
  EXPECT_EQ(listener.handled()[0] + "\n", line);
  ASSERT_TRUE(test::eventually([&] { return listener.metrics.events_queued.load() == 1; }));
  auto events = listener.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event_type, "device_preset_changed");
  EXPECT_EQ(events[0].protocol, "tarrow.v2");
  EXPECT_EQ(events[0].source, "serum_window_observer");
  EXPECT_EQ(events[0].title, "Serum 2 preset: BS - Wobble 01");
  EXPECT_EQ(events[0].timestamp_ms, 1'718'000'000'123u);
}

TEST(SendCaptureLine, SaysWhenTheListenerCannotBeReached) {
  const std::string address = "127.0.0.1:" + std::to_string(closed_port());
  auto sent = send_capture_line(address, "{}\n");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "could not reach the capture listener: " + os_error_text(ECONNREFUSED));
  // Text that is no address fails with the same opening words. Only these are compared, since the
  // rest depends on how the address is rejected.
  sent = send_capture_line("not an address", "{}\n");
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with("could not reach the capture listener: ")) << sent.error();
}

TEST_F(ObserverTest, WithNoListenerTheChangeIsLoggedAndNotSentLater) {
  auto s = settings();
  // Without a send function the observer uses its own TCP sending to capture_address, here a port
  // that refuses.
  s.send_line = nullptr;
  s.capture_address = "127.0.0.1:" + std::to_string(closed_port());
  SerumPresetObserver real(platform, s);
  // Id 1 is the start. The second pass of id 2 tries to send and fails, its third pass does not
  // retry, and id 3 reads as the same preset. That leaves exactly one warning.
  for (uint16_t id : {1, 1, 2, 2, 2, 3, 3}) {
    platform.windows = {serum_window(id)};
    real.pass();
  }
  const LogRecord want{LogLevel::Warn, std::string(kWindowsObserverTarget),
                       "Serum preset observer: could not reach the capture listener: " + os_error_text(ECONNREFUSED)};
  EXPECT_EQ(std::count(logs.begin(), logs.end(), want), 1);
  EXPECT_EQ(real.windows().at(kWindow).last_preset, "BS - Wobble 01");
}

}  // namespace
}  // namespace tarrow
