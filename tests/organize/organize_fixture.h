// Messy music folders for the organizer's tests: Live 11 style sets whose
// references point at files of the folder, loose samples, backups, links.
#pragma once

#include "sets/set_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarrow::test {

// One file reference as Live 11 writes it.
struct Ref {
  std::string path;            // the absolute Path value ("" leaves it empty)
  std::string relative = {};   // the RelativePath value
  int type = 0;                // RelativePathType; 0 writes none
  bool default_preset = false; // inside an AbletonDefaultPresetRef
  bool no_path = false;        // Live 10 form: no Path element at all
  bool older_form = false;     // Live 10 form in full: RelativePath's folders and the file's Name
  bool source_context = false; // where the browser took the file from, inside a SampleRef's SourceContext
};

inline std::string escape_xml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// A set with one audio track per reference, in the shape Live 11 saves.
inline std::string live_set_text(const std::vector<Ref>& refs) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Ableton MajorVersion=\"5\" MinorVersion=\"11.0_11300\" SchemaChangeCount=\"3\" Creator=\"Ableton Live 11.3.4\">\n"
      "\t<LiveSet>\n\t\t<Tracks>\n";
  int id = 10;
  for (const auto& r : refs) {
    std::string ref = "\t\t\t\t\t\t<FileRef>\n";
    if (r.type) ref += "\t\t\t\t\t\t\t<RelativePathType Value=\"" + std::to_string(r.type) + "\" />\n";
    if (r.older_form) {
      ref += "\t\t\t\t\t\t\t<RelativePath>\n";
      const std::filesystem::path relative(r.relative);
      for (const auto& folder : relative.parent_path())
        ref += "\t\t\t\t\t\t\t\t<RelativePathElement Dir=\"" + escape_xml(folder.string()) + "\" />\n";
      ref += "\t\t\t\t\t\t\t</RelativePath>\n\t\t\t\t\t\t\t<Name Value=\"" +
             escape_xml(relative.filename().string()) + "\" />\n";
    } else {
      ref += "\t\t\t\t\t\t\t<RelativePath Value=\"" + escape_xml(r.relative) + "\" />\n";
    }
    if (!r.no_path && !r.older_form) ref += "\t\t\t\t\t\t\t<Path Value=\"" + escape_xml(r.path) + "\" />\n";
    ref += "\t\t\t\t\t\t\t<Type Value=\"1\" />\n\t\t\t\t\t\t\t<LivePackName Value=\"\" />\n"
           "\t\t\t\t\t\t\t<OriginalFileSize Value=\"0\" />\n\t\t\t\t\t\t</FileRef>\n";
    xml += "\t\t\t<AudioTrack Id=\"" + std::to_string(id++) + "\">\n\t\t\t\t<Name><EffectiveName Value=\"Audio\" /></Name>\n";
    if (r.default_preset) {
      xml += "\t\t\t\t<AbletonDefaultPresetRef Id=\"2\">\n" + ref + "\t\t\t\t</AbletonDefaultPresetRef>\n";
    } else if (r.source_context) {
      xml += "\t\t\t\t<SampleRef>\n<SourceContext>\n<SourceContext Id=\"0\">\n<OriginalFileRef>\n" + ref +
             "</OriginalFileRef>\n<BrowserContentPath Value=\"userfolder:Samples#x.wav\" />\n"
             "</SourceContext>\n</SourceContext>\n\t\t\t\t</SampleRef>\n";
    } else {
      xml += "\t\t\t\t<SampleRef>\n" + ref + "\t\t\t\t</SampleRef>\n";
    }
    xml += "\t\t\t</AudioTrack>\n";
  }
  xml += "\t\t</Tracks>\n\t</LiveSet>\n</Ableton>\n";
  return xml;
}

inline void write_live_set(const std::filesystem::path& set, const std::vector<Ref>& refs) {
  write_set(set, live_set_text(refs));
}

// A reference to an existing file by its absolute path, as a loose set has it.
inline Ref ref_to(const std::filesystem::path& file) { return Ref{file.string()}; }

inline void touch(const std::filesystem::path& file, std::string_view bytes = "data") { write_bytes(file, bytes); }

inline void symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::filesystem::create_directories(link.parent_path());
  std::filesystem::create_symlink(target, link);
}

inline std::string str(const std::filesystem::path& p) { return p.string(); }

}  // namespace tarrow::test
