#pragma once
// Fontwork (WordArt): text laid along the guide curves of a shape's paths instead of in a text box. An odd number
// of guides gives one baseline per guide; an even number pairs them into upper and lower guides with the
// baselines between them. Each text line becomes a WordShapeTextOnPath that the writer draws as text on a path.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/html/word_point.h"
#include "viewer/officeart/word_shape.h"

namespace orv::viewer {

class WordOfficeArtFontwork {
 public:
  using Polyline = std::vector<WordPoint>;

  // Lays the text out on the shape's paths and fits it inside the shape's box (FitInside), sets the font, the
  // alignment code and TextFill (the fill paint, else the fill colour, else black), and leaves an empty path list,
  // so that only the text is drawn. The shape's own fill is not touched.
  static void Apply(WordShape& shape, std::string_view text, std::string_view fontFamily, std::int32_t align);
  // The text's lines on the guides of the paths (fill-only copies skipped) for a frame of the given height.
  static std::vector<WordShapeTextOnPath> Layout(const std::vector<WordShapePath>& paths, std::string_view text,
                                                 double height);

  // The figure as a polyline: 16 points per curve, a closed figure back to its start, nothing merged.
  static Polyline Flatten(const WordShapeSubpath& figure);
  static double Length(const Polyline& polyline);
  // The point at fraction t (clamped into 0..1) of the length.
  static WordPoint At(const Polyline& polyline, double t);
  // 65 points at fraction t of the way from a to b.
  static Polyline Between(const Polyline& a, const Polyline& b, double t);
  // The mean distance between a and b over 17 samples.
  static double MeanGap(const Polyline& a, const Polyline& b);
  // Each point moved by d along the normal; a positive d moves a left-to-right line down the page.
  static Polyline Offset(const Polyline& polyline, double d);
  static std::string PathData(const Polyline& polyline);

 private:
  struct Placed;
  static std::vector<Placed> Place(const std::vector<WordShapePath>& paths, std::string_view text, double height);
  static std::vector<WordShapeTextOnPath> Lines(const std::vector<Placed>& placed);
  // Keeps the lines inside the width x height box: the lanes of single guides stand at most half the height tall
  // together, and where the band of the drawn lines (each path 0.7 of its font size to either side, room for the
  // tallest common fonts) still leaves the box, every line shrinks alike and the band moves inside.
  static void FitInside(std::vector<Placed>& placed, double width, double height);
};

}  // namespace orv::viewer
