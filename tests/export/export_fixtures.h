// Builders of small Live projects on disk for the song export tests: set XML
// in the shape Live 11 writes (every FileRef with its RelativePathType,
// RelativePath and Path values), project folders and sample files.
#pragma once

#include "sets/set_fixtures.h"
#include "support/test_support.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow::test {

inline std::string xml_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

inline std::string xml_tag(std::string_view name, std::string_view inner) {
  return "<" + std::string(name) + " Id=\"0\">" + std::string(inner) + "</" + std::string(name) + ">";
}

inline std::string xml_value(std::string_view name, std::string_view v) {
  return "<" + std::string(name) + " Value=\"" + xml_escaped(v) + "\" />";
}

// One FileRef as Live 11 writes it.
inline std::string file_ref(int type, std::string_view relative, std::string_view path) {
  return "<FileRef>" + xml_value("RelativePathType", std::to_string(type)) + xml_value("RelativePath", relative) +
         xml_value("Path", path) + xml_value("Type", "1") + "</FileRef>";
}

// A reference to a file inside the project (type 3) at its real place.
inline std::string project_ref(const std::filesystem::path& project, std::string_view relative) {
  return file_ref(3, relative, (project / std::string(relative)).string());
}

// A reference to a file anywhere by its absolute path only.
inline std::string absolute_ref(const std::filesystem::path& file) { return file_ref(0, "", file.string()); }

inline std::string audio_clips(const std::vector<std::string>& refs) {
  std::string clips;
  for (const auto& r : refs) clips += xml_tag("AudioClip", "<SampleRef>" + r + "</SampleRef>");
  return "<MainSequencer><Sample><ArrangerAutomation><Events>" + clips +
         "</Events></ArrangerAutomation></Sample></MainSequencer>";
}

inline std::string track_xml(std::string_view kind, std::string_view name, std::string_view devices,
                             std::string_view extra = "") {
  return xml_tag(kind, "<Name>" + xml_value("EffectiveName", name) + "</Name><DeviceChain>" + std::string(extra) +
                           "<DeviceChain><Devices>" + std::string(devices) + "</Devices></DeviceChain></DeviceChain>");
}

// An audio track playing the referenced files.
inline std::string audio_track(std::string_view name, const std::vector<std::string>& refs,
                               std::string_view devices = "") {
  return track_xml("AudioTrack", name, devices, audio_clips(refs));
}

inline std::string midi_track(std::string_view name, std::string_view devices) {
  return track_xml("MidiTrack", name, devices);
}

inline std::string vst3_plugin(std::string_view name) {
  return "<PluginDevice Id=\"2\"><PluginDesc><Vst3PluginInfo Id=\"0\">" + xml_value("Name", name) +
         "</Vst3PluginInfo></PluginDesc></PluginDevice>";
}

inline std::string au_plugin(std::string_view name) {
  return "<AuPluginDevice Id=\"2\"><PluginDesc><AuPluginInfo Id=\"0\">" + xml_value("Name", name) +
         "</AuPluginInfo></PluginDesc></AuPluginDevice>";
}

// A rack of `element` whose chains are the given device lists.
inline std::string rack_xml(std::string_view element, std::string_view name, const std::vector<std::string>& chains) {
  std::string branches;
  for (const auto& c : chains)
    branches += xml_tag("InstrumentBranch", "<DeviceChain><MidiToAudioDeviceChain><Devices>" + c +
                                                "</Devices></MidiToAudioDeviceChain></DeviceChain>");
  return xml_tag(element, xml_value("UserName", name) + "<Branches>" + branches + "</Branches>");
}

inline std::string live_set(std::string_view tracks) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton MajorVersion=\"5\" Creator=\"Ableton Live 11.3\">"
         "<LiveSet><Tracks>" +
         std::string(tracks) + "</Tracks></LiveSet></Ableton>\n";
}

// A Live project folder (with its "Ableton Project Info").
inline std::filesystem::path make_live_project(const std::filesystem::path& parent, const std::string& name) {
  const auto project = parent / name;
  std::filesystem::create_directories(project / "Ableton Project Info");
  write_bytes(project / "Ableton Project Info" / "Project8_1.cfg", "cfg");
  return project;
}

// Sample content that differs per name, so a mix-up of two files shows.
inline std::string sample_bytes(std::string_view name, size_t size = 4096) {
  std::string out;
  out.reserve(size);
  uint32_t x = 2166136261u;
  for (char c : name) x = (x ^ static_cast<unsigned char>(c)) * 16777619u;
  while (out.size() < size) {
    x = x * 1664525u + 1013904223u;
    out += static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace tarrow::test
