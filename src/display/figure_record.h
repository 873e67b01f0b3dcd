// What a figure's painting drew, recorded as it draws: its panels, the ticks
// and labels of each axis, the tiers' labels and marks, the reference line.
// The same for PNG, SVG and PDF (one painting serves all three), so a test
// or a caller can compare figures by their structure instead of their pixels.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "display/figure_layout.h"

namespace vocalyse {

struct FigureTickRecord {
  double value = 0;     // Hz, s, dB
  double position = 0;  // the tick's y (x for the time axis), in output units
  std::string label;    // as drawn; empty: the tick is not labelled
};

struct FigureAxisRecord {
  std::string panel;  // "pitch", "spectrogram", "intensity", "time"
  std::string side;   // "left", "right", "bottom"
  std::string title;  // as drawn
  std::vector<FigureTickRecord> ticks;
};

struct FigurePanelRecord {
  std::string name;  // "waveform", "intensity", "spectrogram", "pitch"
  FigureRect area;
  int marked_columns = 0;  // the columns holding a mark of the panel's data
};

struct FigureTierRecord {
  std::string name;  // as drawn beside the band
  bool point_tier = false;
  FigureRect band;
  int marks = 0;  // boundaries (intervals) or ticks (points) drawn in the band
  // The labels drawn (fitted or cut) and where their middles stand.
  std::vector<std::pair<double, std::string>> labels;
};

struct FigureRecord {
  std::vector<FigurePanelRecord> panels;
  std::vector<FigureAxisRecord> axes;
  std::vector<FigureTierRecord> tiers;
  std::optional<double> reference_hz;  // the line drawn, and its label
  std::string reference_label;

  const FigurePanelRecord* panel(const std::string& name) const {
    for (const FigurePanelRecord& p : panels) {
      if (p.name == name) return &p;
    }
    return nullptr;
  }
  const FigureAxisRecord* axis(const std::string& panel_name, const std::string& side) const {
    for (const FigureAxisRecord& a : axes) {
      if (a.panel == panel_name && a.side == side) return &a;
    }
    return nullptr;
  }
};

}  // namespace vocalyse
