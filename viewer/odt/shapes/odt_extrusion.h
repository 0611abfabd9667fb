#pragma once
// The 3D extrusion of a custom shape (draw:extrusion on its enhanced geometry): its settings, and the projection
// of the shape's outlines into flat, lit faces (front, back and sides) sorted back to front, so that the SVG needs
// no 3D support. Projection works in a frame with x to the right, y upwards and z towards the viewer; faces come
// back in the shape's frame (y down), in points.
#include <optional>
#include <string>
#include <vector>

#include "viewer/html/word_point.h"
#include "viewer/odt/shapes/odt_color.h"

namespace orv::viewer {

class WordXmlElement;

struct OdtVector3 {
  double X = 0;
  double Y = 0;
  double Z = 0;
  bool operator==(const OdtVector3&) const = default;
};

// One path of the shape: its outlines flattened, and whether the style fills it.
struct OdtExtrusionSource {
  struct Polygon {
    std::vector<WordPoint> Points{};
    bool Closed = false;
  };
  std::vector<Polygon> Polygons{};
  bool Filled = false;
};

struct OdtExtrusionFace {
  std::vector<std::vector<WordPoint>> Polygons{};
  std::optional<std::string> Fill{};  // "#" and six hex digits; none: the shape's own fill
  std::string Kind{};                 // "front", "back" or "side"
  double Depth = 0;                   // larger is nearer the viewer
  bool Wireframe = false;
};

class OdtExtrusion {
 public:
  struct Light {
    OdtVector3 Direction{};
    double Level = 0;
    bool Specular = false;
    bool operator==(const Light&) const = default;
  };

  // A 3D affine map: three rows of four.
  struct Matrix {
    double M[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    static Matrix Identity() { return {}; }
    // First this, then next.
    Matrix Then(const Matrix& next) const;
    Matrix Translate(double dx, double dy, double dz) const;
    // About x, then y, then z; zero angles are skipped.
    Matrix Rotate(double ax, double ay, double az) const;
    Matrix ShearXY(double sx, double sy) const;
    OdtVector3 Point(const OdtVector3& p) const;
    OdtVector3 Vector(const OdtVector3& v) const;
  };

  struct Lighting {
    std::vector<Light> Lights{};
    double Ambient = 0;
    OdtColor Specular{};
    double Power = 0;
  };

  double Depth = 36;
  double DepthFraction = 0;
  double RotationX = 0;  // degrees
  double RotationY = 0;
  double SkewAmount = 50;  // percent
  double SkewAngle = -135;  // degrees
  double OriginX = 0.5;
  double OriginY = -0.5;
  std::string ShadeMode = "flat";
  OdtVector3 FirstLightDirection{50000, 0, 10000};
  OdtVector3 SecondLightDirection{-50000, 0, 10000};
  double FirstLightLevel = 66;
  double SecondLightLevel = 66;
  bool FirstLightHarsh = true;
  bool SecondLightHarsh = true;
  double Brightness = 33;
  double Diffusion = 0;
  double Specularity = 0;
  double Shininess = 50;
  OdtVector3 RotationCenter{};  // x, y fractions of the shape; z in 1/100 mm
  OdtVector3 Viewpoint{98.41889763779527, -98.41889763779527, 708.6614173228346};  // points
  bool Perspective = false;
  bool UseExtrusionColor = false;
  bool Metal = false;
  bool MetalMSCompatible = false;
  // Set by Lights: the first light's level times the specularity.
  double SpecularLevel = 0;

  // None unless draw:extrusion is exactly "true".
  static std::optional<OdtExtrusion> Read(const WordXmlElement* geometry);

  // The faces of the shape's paths, farthest first. rotation is the shape's rotation in degrees; the colours are
  // the style's fill, extrusion (secondary fill) and line colours.
  std::vector<OdtExtrusionFace> Project(const std::vector<OdtExtrusionSource>& sources, double width, double height,
                                        double rotation, bool mirrorX, bool mirrorY, const OdtColor& fill,
                                        const OdtColor& extrusion, const OdtColor& line,
                                        bool fillIsGradientOrBitmap) const;

  Lighting Lights(bool mirrored);
  OdtColor DiffusedMaterial(const OdtColor& color) const;
  OdtColor MetalSpecular(const OdtColor& color) const;

  // "12.5%" gives 12.5; anything without "%" none.
  static std::optional<double> PercentValue(std::string_view text);
  static std::optional<OdtVector3> Vector3(std::string_view text, bool lengths);
  static OdtVector3 Normalized(const OdtVector3& v);
  // Quantised to 1/255.
  static double Byte(double value);
  static std::vector<OdtVector3> SoftLightDirections(const OdtVector3& direction);
  // Whole hue (degrees), saturation and brightness (percent).
  static OdtVector3 ToHsb(const OdtColor& color);
  static OdtColor FromHsb(double hue, double saturation, double brightness);
  static OdtColor Solve(const OdtVector3& normal, const OdtColor& diffuse, const OdtColor& specular, double power,
                        double ambient, const std::vector<Light>& lights);
  // Counter-clockwise as seen is positive: y is taken upwards, so shape-frame points have their y negated.
  static double SignedArea(const std::vector<WordPoint>& points, bool shapeFrame);
  static bool IsHole(const std::vector<WordPoint>& points, const std::vector<const std::vector<WordPoint>*>& polygons);
  static bool Contains(const std::vector<WordPoint>& polygon, WordPoint point);
};

}  // namespace orv::viewer
