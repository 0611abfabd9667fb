/*
 * Reads the 3D extrusion settings of a shape and turns its flat outlines into shaded, depth-sorted
 * polygons. Read fills the settings from the geometry element. Project then builds caps and side
 * walls in a space with y up and z towards the viewer, moves them with one combined matrix,
 * projects them, and colours them through Lights and Solve. Lights stores the specular level that
 * MetalSpecular later reads, so it has to run first on the same object. Shape coordinates have y
 * down, so y is negated on the way in and again on the way out.
 */
#include "viewer/odt/shapes/odt_extrusion.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

#include "viewer/core/word_xml_element.h"
#include "viewer/odt/shapes/odt_enhanced_geometry.h"
#include "viewer/odt/shapes/odt_shape_namespaces.h"
#include "viewer/odt/shapes/odt_shape_number.h"
#include "viewer/odt/shapes/odt_shape_style.h"

namespace orv::viewer {

namespace {

constexpr double kPi = std::numbers::pi;
// In points: 72 points to the inch, 2540 hundredths of a millimetre to the inch.
constexpr double kHundredthMm = 72.0 / 2540;

OdtVector3 Add(const OdtVector3& a, const OdtVector3& b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
double Dot(const OdtVector3& a, const OdtVector3& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }

// Three rows of four values, with the fourth column, the translation, left at zero.
OdtExtrusion::Matrix Rows(double m00, double m01, double m02, double m10, double m11, double m12, double m20,
                          double m21, double m22) {
  return {{m00, m01, m02, 0, m10, m11, m12, 0, m20, m21, m22, 0}};
}

// One face under construction.
struct Face {
  std::string Kind;
  std::vector<std::vector<OdtVector3>> Polygons;
  // Its winding carries the facing: the projected signed area decides whether the face is dropped
  // and whether its normal is turned. Polygons is what gets drawn, and its winding is not
  // consulted.
  std::vector<OdtVector3> Outline;
  // Keeps the face even when its projected outline winds clockwise, that is, when it faces away.
  bool TwoSided = false;
  // Such a face is not lit, and its result carries no computed Fill.
  bool UsesShapeFill = false;
  OdtVector3 Normal;
  OdtColor Color;
};

std::vector<OdtVector3> At(const std::vector<WordPoint>& points, double z) {
  std::vector<OdtVector3> out;
  out.reserve(points.size());
  for (const WordPoint& p : points) out.push_back({p.X, -p.Y, z});
  return out;
}

// A draw: attribute of the extrusion, or its dr3d: form.
std::optional<std::string_view> Attribute(const WordXmlElement& e, std::string_view name) {
  // The draw: form wins when both are present.
  if (auto v = e.AttributeValue(odt_shape_ns::kDraw, name)) return v;
  return e.AttributeValue(odt_shape_ns::kDr3d, name);
}

std::int64_t RoundEven(double v) { return static_cast<std::int64_t>(std::nearbyint(v)); }

}  // namespace

// The result applies this matrix first and n second, which is the product n * this. Chained calls
// therefore read in the order in which the points are moved.
OdtExtrusion::Matrix OdtExtrusion::Matrix::Then(const Matrix& n) const {
  Matrix r;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 4; ++col) {
      double v = 0;
      for (int k = 0; k < 3; ++k) v += n.M[row * 4 + k] * M[k * 4 + col];
      // The fourth row, 0 0 0 1, is implied and not stored, so n's own translation is added by
      // hand.
      if (col == 3) v += n.M[row * 4 + 3];
      r.M[row * 4 + col] = v;
    }
  }
  return r;
}

OdtExtrusion::Matrix OdtExtrusion::Matrix::Translate(double dx, double dy, double dz) const {
  return Then({{1, 0, 0, dx, 0, 1, 0, dy, 0, 0, 1, dz}});
}

// Turns about x, then y, then z, in radians. A caller that needs another order has to split the
// call, as Project does for its y-then-x turn.
OdtExtrusion::Matrix OdtExtrusion::Matrix::Rotate(double ax, double ay, double az) const {
  Matrix m = *this;
  if (ax != 0) m = m.Then(Rows(1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax), std::cos(ax)));
  if (ay != 0) m = m.Then(Rows(std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay)));
  if (az != 0) m = m.Then(Rows(std::cos(az), -std::sin(az), 0, std::sin(az), std::cos(az), 0, 0, 0, 1));
  return m;
}

// Moves x by sx and y by sy for each unit of z; z itself stays.
OdtExtrusion::Matrix OdtExtrusion::Matrix::ShearXY(double sx, double sy) const {
  return Then(Rows(1, 0, sx, 0, 1, sy, 0, 0, 1));
}

OdtVector3 OdtExtrusion::Matrix::Point(const OdtVector3& p) const {
  return {M[0] * p.X + M[1] * p.Y + M[2] * p.Z + M[3], M[4] * p.X + M[5] * p.Y + M[6] * p.Z + M[7],
          M[8] * p.X + M[9] * p.Y + M[10] * p.Z + M[11]};
}

// Leaves out the translation, as needed for directions such as normals.
OdtVector3 OdtExtrusion::Matrix::Vector(const OdtVector3& v) const {
  return {M[0] * v.X + M[1] * v.Y + M[2] * v.Z, M[4] * v.X + M[5] * v.Y + M[6] * v.Z,
          M[8] * v.X + M[9] * v.Y + M[10] * v.Z};
}

// The number is returned as written, so "50%" gives 50; users of the settings divide by 100. Text
// without a percent sign gives none.
std::optional<double> OdtExtrusion::PercentValue(std::string_view text) {
  text = OdtShapeNumber::Trim(text);
  if (text.empty() || text.back() != '%') return std::nullopt;
  return OdtShapeNumber::Double(text.substr(0, text.size() - 1));
}

std::optional<OdtVector3> OdtExtrusion::Vector3(std::string_view text, bool lengths) {
  text = OdtShapeNumber::Trim(text);
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return std::nullopt;
  const std::string_view inside = text.substr(1, text.size() - 2);
  std::vector<std::string_view> parts;
  std::size_t p = 0;
  // Empty pieces are dropped, so a run of spaces and commas counts as one separator: "(1, 2 3)"
  // has three parts.
  while (p <= inside.size()) {
    std::size_t q = inside.find_first_of(" ,", p);
    if (q == std::string_view::npos) q = inside.size();
    if (q > p) parts.push_back(inside.substr(p, q - p));
    p = q + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  double v[3];
  for (int i = 0; i < 3; ++i) {
    auto value = lengths ? OdtShapeStyle::Length(parts[static_cast<std::size_t>(i)])
                         : OdtShapeNumber::Double(parts[static_cast<std::size_t>(i)]);
    if (!value) return std::nullopt;
    v[i] = *value;
  }
  return OdtVector3{v[0], v[1], v[2]};
}

// An attribute that is missing or cannot be read leaves the default of its field in place; only a
// missing element or an extrusion other than "true" gives none.
std::optional<OdtExtrusion> OdtExtrusion::Read(const WordXmlElement* geometry) {
  if (!geometry) return std::nullopt;
  const WordXmlElement& e = *geometry;
  if (Attribute(e, "extrusion") != std::optional<std::string_view>("true")) return std::nullopt;
  OdtExtrusion x;
  if (auto depth = Attribute(e, "extrusion-depth")) {
    const auto parts = OdtShapeNumber::SplitSpaces(*depth);
    if (parts.size() >= 2) {
      const auto d = OdtShapeStyle::Length(parts[0]);
      const auto f = OdtShapeNumber::Double(parts[1]);
      // Depth and fraction are taken together or not at all.
      if (d && f) {
        x.Depth = *d;
        x.DepthFraction = *f;
      }
    }
  }
  auto percent = [&](std::optional<std::string_view> text, double& into) {
    if (!text) return;
    if (auto v = PercentValue(*text)) into = *v;
  };
  percent(Attribute(e, "extrusion-brightness"), x.Brightness);
  percent(Attribute(e, "extrusion-diffusion"), x.Diffusion);
  percent(Attribute(e, "extrusion-first-light-level"), x.FirstLightLevel);
  percent(Attribute(e, "extrusion-second-light-level"), x.SecondLightLevel);
  percent(Attribute(e, "extrusion-shininess"), x.Shininess);
  auto specularity = e.AttributeValue(odt_shape_ns::kLoext, "extrusion-specularity");
  // The loext form takes precedence over the draw: and dr3d: forms.
  percent(specularity ? specularity : Attribute(e, "extrusion-specularity"), x.Specularity);
  auto flag = [&](std::string_view name, bool& into) {
    // A present attribute with any value other than "true" switches the flag off, even if its
    // default is on.
    if (auto v = Attribute(e, name)) into = *v == "true";
  };
  flag("extrusion-first-light-harsh", x.FirstLightHarsh);
  flag("extrusion-second-light-harsh", x.SecondLightHarsh);
  flag("extrusion-metal", x.Metal);
  flag("extrusion-color", x.UseExtrusionColor);
  auto metalType = e.AttributeValue(odt_shape_ns::kLoext, "extrusion-metal-type");
  if (!metalType) metalType = Attribute(e, "extrusion-metal-type");
  x.MetalMSCompatible = metalType == std::optional<std::string_view>("loext:MetalMSCompatible");
  auto vector = [&](std::string_view name, OdtVector3& into, bool lengths) {
    if (auto text = Attribute(e, name))
      if (auto v = Vector3(*text, lengths)) into = *v;
  };
  vector("extrusion-first-light-direction", x.FirstLightDirection, false);
  vector("extrusion-second-light-direction", x.SecondLightDirection, false);
  vector("extrusion-rotation-center", x.RotationCenter, false);
  // The only vector given as lengths with units; the others are plain numbers.
  vector("extrusion-viewpoint", x.Viewpoint, true);
  if (auto shade = Attribute(e, "shade-mode"))
    x.ShadeMode = *shade == "phong" || *shade == "gouraud" || *shade == "draft" ? std::string(*shade) : "flat";
  // Anything but "parallel" counts as perspective.
  if (auto projection = Attribute(e, "projection")) x.Perspective = *projection != "parallel";
  auto pair = [&](std::string_view name, double& a, double& b) {
    auto text = Attribute(e, name);
    if (!text) return;
    // Equations are not available to these pairs, so the parameter reader gets an empty index.
    static const OdtEnhancedGeometry::EquationIndex kNoEquations;
    std::size_t position = 0;
    const auto first = OdtEnhancedGeometry::NextParameter(*text, position, kNoEquations);
    if (!first) return;
    const auto second = OdtEnhancedGeometry::NextParameter(*text, position, kNoEquations);
    if (!second) return;
    // Assigned only once both numbers are read, so a lone first number changes neither field.
    a = first->Value;
    b = second->Value;
  };
  pair("extrusion-rotation-angle", x.RotationX, x.RotationY);
  pair("extrusion-skew", x.SkewAmount, x.SkewAngle);
  pair("extrusion-origin", x.OriginX, x.OriginY);
  return x;
}

OdtVector3 OdtExtrusion::Normalized(const OdtVector3& v) {
  const double length = std::sqrt(Dot(v, v));
  // The negated comparison also catches NaN. Callers get a zero vector instead of a division by
  // zero.
  if (!(length > 0) || !std::isfinite(length)) return {0, 0, 0};
  return {v.X / length, v.Y / length, v.Z / length};
}

double OdtExtrusion::Byte(double value) {
  if (std::isnan(value)) return 0;
  // Snaps a level to the nearest of 256 steps: 0.5 gives 127.5, rounded to 128, hence 128/255.
  return std::nearbyint(std::clamp(value, 0.0, 1.0) * 255) / 255;
}

// Four directions, each 60 degrees away from d and spread evenly around it. They are first laid
// out about the z axis, turned 45 degrees about it, and then swung so that the z axis lands on d.
// Entries 0 and 1 lie opposite each other, as do 2 and 3, which lets Lights take one pair per
// light.
std::vector<OdtVector3> OdtExtrusion::SoftLightDirections(const OdtVector3& d) {
  const double a = kPi / 3, s = std::sin(a), c = std::cos(a);
  const OdtVector3 base[] = {{0, s, c}, {0, -s, c}, {s, 0, c}, {-s, 0, c}};
  Matrix r = Matrix::Identity().Rotate(0, 0, kPi / 4);
  if (d.X == 0 && d.Z == 0) {
    r = r.Rotate(d.Y >= 0 ? -kPi / 2 : kPi / 2, 0, 0);
  } else {
    const double yaw = std::atan2(d.X, d.Z), pitch = std::atan2(d.Y, std::sqrt(d.Z * d.Z + d.X * d.X));
    r = r.Rotate(-pitch, yaw, 0);
  }
  std::vector<OdtVector3> out;
  for (const OdtVector3& b : base) out.push_back(r.Vector(b));
  return out;
}

OdtExtrusion::Lighting OdtExtrusion::Lights(bool mirrored) {
  auto direction = [&](const OdtVector3& v) {
    OdtVector3 d{v.X, -v.Y, v.Z};
    // A direction of zero length falls back to light coming from the viewer.
    if (d.X == 0 && d.Y == 0 && d.Z == 0) d = {0, 0, 1};
    d = Normalized(d);
    if (mirrored) d = {-d.X, -d.Y, -d.Z};
    return d;
  };
  const OdtVector3 d1 = direction(FirstLightDirection), d2 = direction(SecondLightDirection);
  const double l1 = FirstLightLevel / 100;
  // e1 is the first light's level after softening; l1 keeps the full level, which the specular
  // values below still need.
  double l2 = SecondLightLevel / 100, e1 = l1;
  double ambient = Brightness / 100;
  std::vector<Light> extra;
  auto soft = [&](const OdtVector3& d, double level, std::size_t from, std::size_t count) {
    const auto directions = SoftLightDirections(d);
    for (std::size_t i = from; i < from + count; ++i) extra.push_back({directions[i], Byte(level), false});
  };
  if (FirstLightHarsh && SecondLightHarsh) {
  } else if (!SecondLightHarsh && l2 > 0 && (FirstLightHarsh || l1 == 0)) {
    // The only soft light is spread over four side lights. At a level of 60% each gets 0.24 and
    // the main direction keeps 0.12.
    soft(d2, l2 * 0.4, 0, 4);
    l2 *= 0.2;
  } else if (!FirstLightHarsh && l1 > 0 && (SecondLightHarsh || l2 == 0)) {
    soft(d1, l1 * 0.4, 0, 4);
    e1 = l1 * 0.2;
  } else if (!FirstLightHarsh && !SecondLightHarsh && l1 > 0 && l2 > 0) {
    // With both lights soft, each gets one opposite pair of side directions: a level of 50% gives
    // two lights of 0.4 and leaves 0.2 in the main direction.
    soft(d2, l2 * 0.8, 0, 2);
    soft(d1, l1 * 0.8, 2, 2);
    l2 *= 0.4;
    e1 = l1 * 0.4;
  }
  // Byte caps a light at 1, so half of the excess goes into the ambient level: 1.4 adds 0.2.
  if (e1 > 1) ambient += (e1 - 1) * 0.5;
  ambient = Byte(ambient);
  double specular = Specularity / 100;
  if (Metal && !MetalMSCompatible) specular *= 0.7843137254901961;
  const double grey = Byte(l1 * specular);
  // Kept in the object for MetalSpecular, and the reason why this method cannot be const.
  SpecularLevel = l1 * specular;
  // Shininess 50 gives 2^5 = 32; 70 would give 128 and is capped at 100.
  double power = std::round(std::clamp(std::pow(2.0, Shininess / 10), 0.0, 100.0));
  // The clamp passes NaN through, so it is replaced here.
  if (std::isnan(power)) power = 0;
  if (Metal && !MetalMSCompatible) power = std::clamp(power + 15, 0.0, 100.0);
  Lighting out;
  out.Ambient = ambient;
  out.Specular = {grey, grey, grey};
  out.Power = power;
  // At most one light carries the specular flag, and it is the first one. Without a specular part
  // the first light is added after the second, with the flag off.
  if (e1 > 0 && std::abs(specular) >= 1e-9) out.Lights.push_back({d1, Byte(e1), true});
  if (l2 > 0) out.Lights.push_back({d2, Byte(l2), false});
  if (std::abs(specular) < 1e-9) out.Lights.push_back({d1, Byte(e1), false});
  out.Lights.insert(out.Lights.end(), extra.begin(), extra.end());
  return out;
}

// Hue in whole degrees from 0 to 359, saturation and brightness in whole percent, all truncated.
// (1, 0.5, 0) becomes 255, 128, 0 and then hue 30, saturation 100, brightness 100.
OdtVector3 OdtExtrusion::ToHsb(const OdtColor& color) {
  const std::int64_t r = RoundEven(255 * color.R), g = RoundEven(255 * color.G), b = RoundEven(255 * color.B);
  const std::int64_t max = std::max({r, g, b}), min = std::min({r, g, b});
  const std::int64_t brightness = max * 100 / 255;
  // Brightness below 1 means max is at most 2; the test also keeps a max of 0 out of the division.
  const std::int64_t saturation = brightness < 1 ? 0 : (max - min) * 100 / max;
  double hue = 0;
  if (saturation != 0) {
    const double delta = static_cast<double>(max - min);
    if (r == max) {
      hue = (g - b) / delta;
    } else if (g == max) {
      hue = (b - r) / delta + 2;
    } else {
      hue = (r - g) / delta + 4;
    }
    hue *= 60;
    // With red the largest and blue above green the hue comes out negative and wraps round.
    if (hue < 0) hue += 360;
    hue = std::trunc(hue);
  }
  return {hue, static_cast<double>(saturation), static_cast<double>(brightness)};
}

// Uses the same truncating integer steps, so a round trip may lose a step: hue 30 at full
// saturation and brightness gives 255, 127, 0, although 128 went into ToHsb.
OdtColor OdtExtrusion::FromHsb(double hue, double saturation, double brightness) {
  const std::int64_t v = static_cast<std::int64_t>(brightness) * 255 / 100;
  if (saturation == 0) return {v / 255.0, v / 255.0, v / 255.0};
  double h = hue / 60;
  // Without this 360 would land in sector 6 and be handled as sector 5.
  if (hue == 360) h = 0;
  const std::int64_t i = static_cast<std::int64_t>(h);
  const double f = h - static_cast<double>(i);
  const std::int64_t s = static_cast<std::int64_t>(saturation);
  const std::int64_t p = (100 - s) * v / 100;
  const std::int64_t q = static_cast<std::int64_t>((100 - saturation * f) * static_cast<double>(v) / 100);
  const std::int64_t t = static_cast<std::int64_t>((100 - saturation * (1 - f)) * static_cast<double>(v) / 100);
  std::int64_t c[3];
  switch (i) {
    case 0: c[0] = v, c[1] = t, c[2] = p; break;
    case 1: c[0] = q, c[1] = v, c[2] = p; break;
    case 2: c[0] = p, c[1] = v, c[2] = t; break;
    case 3: c[0] = p, c[1] = q, c[2] = v; break;
    case 4: c[0] = t, c[1] = p, c[2] = v; break;
    default: c[0] = v, c[1] = p, c[2] = q; break;
  }
  return {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0};
}

OdtColor OdtExtrusion::DiffusedMaterial(const OdtColor& color) const {
  const double k = Diffusion / 100;
  // At 100% the colour is returned untouched, avoiding the loss of the HSB round trip. Zero,
  // negative and NaN values also leave it alone.
  if (!(k > 0) || std::abs(k) < 1e-9 || std::abs(k - 1) < 1e-9) return color;
  const OdtVector3 hsb = ToHsb(color);
  return FromHsb(hsb.X, hsb.Y, std::clamp(std::trunc(hsb.Z * k), 0.0, 100.0));
}

// Scales the brightness of the face colour by the level that Lights stored, so Lights must have
// run on this object.
OdtColor OdtExtrusion::MetalSpecular(const OdtColor& color) const {
  const OdtVector3 hsb = ToHsb(color);
  const double brightness = std::trunc(hsb.Z * SpecularLevel);
  return FromHsb(hsb.X, hsb.Y, std::isnan(brightness) ? 0 : std::clamp(brightness, 0.0, 100.0));
}

OdtColor OdtExtrusion::Solve(const OdtVector3& normal, const OdtColor& d, const OdtColor& s, double power,
                             double ambient, const std::vector<Light>& lights) {
  // The ambient part is present whatever the normal; a zero normal gets nothing more.
  OdtColor c{ambient * d.R, ambient * d.G, ambient * d.B};
  if (!lights.empty() && !(normal.X == 0 && normal.Y == 0 && normal.Z == 0)) {
    const OdtVector3 n = Normalized(normal);
    for (const Light& light : lights) {
      const double cosine = Dot(light.Direction, n);
      // Lights behind the surface add neither diffuse light nor a highlight.
      if (!(cosine > 0)) continue;
      c.R += light.Level * d.R * cosine;
      c.G += light.Level * d.G * cosine;
      c.B += light.Level * d.B * cosine;
      if (!light.Specular) continue;
      // The highlight follows the direction halfway between the light and the viewer, who looks
      // along z. For a light from straight behind, the sum is zero and so is the highlight.
      const double highlight = Dot(n, Normalized(Add(light.Direction, {0, 0, 1})));
      if (highlight > 0) {
        const double k = std::pow(highlight, power);
        // Not scaled by light.Level, because the specular colour already contains the first
        // light's level.
        c.R += k * s.R;
        c.G += k * s.G;
        c.B += k * s.B;
      }
    }
  }
  auto clamp = [](double v) { return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0); };
  return {clamp(c.R), clamp(c.G), clamp(c.B)};
}

// Positive means counterclockwise with y up. shapeFrame negates y for points whose y runs down:
// (0,0) (1,0) (1,1) (0,1) gives -1 with it and 1 without.
double OdtExtrusion::SignedArea(const std::vector<WordPoint>& points, bool shapeFrame) {
  const double sign = shapeFrame ? -1 : 1;
  double sum = 0;
  const std::size_t n = points.size();
  for (std::size_t i = 0; i < n; ++i) {
    const WordPoint& a = points[i];
    const WordPoint& b = points[(i + 1) % n];
    sum += a.X * (sign * b.Y) - b.X * (sign * a.Y);
  }
  return 0.5 * sum;
}

bool OdtExtrusion::Contains(const std::vector<WordPoint>& polygon, WordPoint p) {
  bool inside = false;
  const std::size_t n = polygon.size();
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const WordPoint& a = polygon[i];
    const WordPoint& b = polygon[j];
    // Counts the edges crossed to the right of p. The strict test on one end only lets a shared
    // vertex count once, and it rules out horizontal edges, so the division is never by zero.
    if ((p.Y < a.Y) != (p.Y < b.Y) && p.X < a.X + (b.X - a.X) * (p.Y - a.Y) / (b.Y - a.Y)) inside = !inside;
  }
  return inside;
}

bool OdtExtrusion::IsHole(const std::vector<WordPoint>& points,
                          const std::vector<const std::vector<WordPoint>*>& polygons) {
  if (points.empty()) return false;
  int count = 0;
  // A polygon skips itself by address, so the list must point at the same vector that is passed as
  // points. Only the first point is tested: inside one other polygon is a hole, inside two is an
  // island again.
  for (const auto* other : polygons)
    if (other != &points && other->size() >= 3 && Contains(*other, points.front())) ++count;
  return count % 2 == 1;
}

std::vector<OdtExtrusionFace> OdtExtrusion::Project(const std::vector<OdtExtrusionSource>& sources, double w,
                                                    double h, double rotation, bool mirrorX, bool mirrorY,
                                                    const OdtColor& fill, const OdtColor& extrusion,
                                                    const OdtColor& line, bool complexFill) const {
  // A zero depth still gets a hundredth of a millimetre, so that the front and back do not
  // coincide.
  const double d = std::max(Depth, kHundredthMm);
  // The part of the depth that lies behind the shape's plane. Depth 36 with fraction 0 puts the
  // back at -36 and the front at 0; fraction 1 puts the back at 0.
  const double back = Depth * (1 - DepthFraction);
  const bool wire = ShadeMode == "draft";
  const bool anyFilled = std::any_of(sources.begin(), sources.end(), [](const auto& s) { return s.Filled; });
  const bool extrusionColourFaces = !wire && anyFilled && (complexFill || UseExtrusionColor);
  // A single mirroring reverses the projected winding, so the sign of the area can no longer pick
  // the faces to drop. They are all kept, and flipNormals turns the normals where needed; two
  // mirrorings cancel out.
  const bool twoSided = wire || extrusionColourFaces || mirrorX != mirrorY;
  const bool flipNormals = !wire && (extrusionColourFaces || mirrorX != mirrorY);
  const double cx = w / 2, cy = h / 2;

  std::vector<Face> faces;
  for (const OdtExtrusionSource& source : sources) {
    std::vector<const OdtExtrusionSource::Polygon*> polygons;
    for (const auto& p : source.Polygons)
      if (p.Points.size() >= 2) polygons.push_back(&p);
    if (polygons.empty()) continue;
    const OdtColor capColour = source.Filled ? fill : line;
    const OdtColor sideColour = !source.Filled ? line : UseExtrusionColor ? extrusion : fill;
    if (source.Filled) {
      std::vector<const std::vector<WordPoint>*> closed;
      for (const auto* p : polygons)
        if (p->Closed && p->Points.size() >= 3) closed.push_back(&p->Points);
      if (!closed.empty()) {
        // The first polygon that is not a hole stands for the cap's facing; if all count as holes,
        // the first one does.
        const std::vector<WordPoint>* outer = closed.front();
        for (const auto* p : closed)
          if (!IsHole(*p, closed)) {
            outer = p;
            break;
          }
        const bool outerCcw = SignedArea(*outer, true) > 0;
        for (int cap = 0; cap < 2; ++cap) {
          const bool front = cap == 1;
          const double z = front ? d : 0;
          Face f;
          f.Kind = front ? "front" : "back";
          f.Normal = {0, 0, front ? 1.0 : -1.0};
          f.Outline = At(*outer, z);
          // Makes the front outline counterclockwise and the back one clockwise when seen from the
          // front, so each has positive area only when it faces the viewer.
          if (front != outerCcw) std::reverse(f.Outline.begin(), f.Outline.end());
          for (const auto* p : closed) f.Polygons.push_back(At(*p, z));
          f.Color = capColour;
          f.TwoSided = twoSided;
          f.UsesShapeFill = complexFill;
          faces.push_back(std::move(f));
        }
      }
    }
    std::vector<const std::vector<WordPoint>*> all;
    for (const auto* p : polygons) all.push_back(&p->Points);
    for (const auto* polygon : polygons) {
      const std::vector<WordPoint>& points = polygon->Points;
      const bool ccw = SignedArea(points, true) > 0;
      const bool hole = polygon->Closed && IsHole(points, all);
      const std::size_t n = points.size();
      // An open line has no wall from its last point back to the first.
      const std::size_t edges = polygon->Closed ? n : n - 1;
      for (std::size_t i = 0; i < edges; ++i) {
        const WordPoint p = points[i], q = points[(i + 1) % n];
        // A repeated point, such as one that closes the polygon again, spans no wall and has no
        // normal.
        if (p == q) continue;
        const double dx = q.X - p.X, dy = q.Y - p.Y;
        // Points the normal away from the solid, which for a hole means into the hole. For a
        // counterclockwise outer polygon, the bottom edge from (0,10) to (10,10) has dx 10 and dy
        // 0 and gives (0,-1), down with y up.
        const double s = ccw != hole ? -1 : 1;
        Face f;
        f.Kind = "side";
        f.Normal = Normalized({s * dy, s * dx, 0});
        std::vector<OdtVector3> quad{{p.X, -p.Y, 0}, {q.X, -q.Y, 0}, {q.X, -q.Y, d}, {p.X, -p.Y, d}};
        // Keeps the quad's winding in step with the normal chosen above.
        if (ccw == hole) std::reverse(quad.begin(), quad.end());
        f.Outline = quad;
        f.Polygons = {std::move(quad)};
        f.Color = sideColour;
        // An unfilled source has no caps, so its walls can be seen from inside.
        f.TwoSided = twoSided || !source.Filled;
        faces.push_back(std::move(f));
      }
    }
  }
  if (faces.empty()) return {};

  const double phi = rotation * kPi / 180;
  // Brings the shape's centre to the origin; cy is added because y is already negated here.
  Matrix m = Matrix::Identity().Translate(-cx, cy, -back);
  if (rotation != 0) m = m.Rotate(0, 0, phi);
  if (mirrorX) m = m.Then(Rows(-1, 0, 0, 0, 1, 0, 0, 0, 1));
  if (mirrorY) m = m.Then(Rows(1, 0, 0, 0, -1, 0, 0, 0, 1));
  const double rx = w * RotationCenter.X, ry = h * RotationCenter.Y, rz = RotationCenter.Z * kHundredthMm;
  // The rotation centre is an offset from the shape's centre, x and y as fractions of its size.
  // The turns happen between this shift and its reverse below.
  m = m.Translate(-rx, ry, -rz);
  // Two calls, because a single Rotate would turn about x before y.
  if (RotationY != 0) m = m.Rotate(0, -RotationY * kPi / 180, 0);
  if (RotationX != 0) m = m.Rotate(-RotationX * kPi / 180, 0, 0);
  m = m.Translate(rx, -ry, rz);
  // Skew belongs to parallel projection only; it shifts points sideways in proportion to their
  // depth.
  if (!Perspective && SkewAmount != 0) {
    const double a = SkewAngle * kPi / 180;
    m = m.ShearXY(std::cos(a) * SkewAmount / 100, std::sin(a) * SkewAmount / 100);
  }

  double vx = 0, vy = 0, vz = 708.6614173228346;
  if (Perspective) {
    // The bounds are taken in shape coordinates with y down, where the same turn has the opposite
    // sign.
    const double turn = -phi;
    bool any = false;
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (const OdtExtrusionSource& source : sources)
      for (const auto& polygon : source.Polygons) {
        if (polygon.Points.size() < 2) continue;
        for (const WordPoint& p : polygon.Points) {
          const double ux = std::cos(turn) * (p.X - cx) - std::sin(turn) * (p.Y - cy);
          const double uy = std::cos(turn) * (p.Y - cy) + std::sin(turn) * (p.X - cx);
          const double x = cx + (mirrorX ? -ux : ux), y = cy + (mirrorY ? -uy : uy);
          if (!any) {
            minX = maxX = x;
            minY = maxY = y;
            any = true;
          }
          minX = std::min(minX, x);
          maxX = std::max(maxX, x);
          minY = std::min(minY, y);
          maxY = std::max(maxY, y);
        }
      }
    // The viewer is placed relative to the box of the rotated and mirrored outline: for a box from
    // 0 to 100 with cx 50, an origin of 0.5 gives 50, plus the viewpoint's x.
    vx = (maxX + minX) / 2 + (maxX - minX) * OriginX - cx + Viewpoint.X;
    vy = -((maxY + minY) / 2 + (maxY - minY) * OriginY) + cy - Viewpoint.Y;
    vz = Viewpoint.Z;
  }
  // Points on the viewer's plane, or that come out beyond the number range, cannot be projected.
  auto project = [&](const OdtVector3& p) -> std::optional<WordPoint> {
    const OdtVector3 v = m.Point(p);
    WordPoint out{v.X, v.Y};
    if (Perspective) {
      if (v.Z == vz) return std::nullopt;
      // Points at z 0 keep their place. With the viewer at 100, a point at 50 gets factor 2 and
      // moves twice as far from (vx, vy).
      const double f = -vz / (v.Z - vz);
      out = {(v.X - vx) * f + vx, (v.Y - vy) * f + vy};
    }
    if (!std::isfinite(out.X) || !std::isfinite(out.Y)) return std::nullopt;
    return out;
  };

  // Lights writes to its object and this method is const, so a copy holds the stored level for
  // MetalSpecular.
  OdtExtrusion self = *this;
  const Lighting lighting = self.Lights(mirrorX != mirrorY);
  std::vector<OdtExtrusionFace> out;
  for (const Face& face : faces) {
    std::vector<WordPoint> outline;
    for (const OdtVector3& p : face.Outline)
      if (auto q = project(p)) outline.push_back(*q);
    if (outline.size() < 3) continue;
    const double area = SignedArea(outline, false);
    // One-sided faces that are turned away or seen edge-on are dropped.
    if (!face.TwoSided && area <= 0) continue;
    OdtExtrusionFace result;
    double depthSum = 0;
    std::size_t depthCount = 0;
    for (const auto& polygon : face.Polygons) {
      std::vector<WordPoint> projected;
      std::vector<double> depths;
      for (const OdtVector3& p : polygon)
        if (auto q = project(p)) {
          // Back to shape coordinates, with the origin at the top left and y down.
          projected.push_back({q->X + cx, cy - q->Y});
          depths.push_back(m.Point(p).Z);
        }
      if (projected.size() <= 2) continue;
      for (double z : depths) depthSum += z;
      depthCount += depths.size();
      result.Polygons.push_back(std::move(projected));
    }
    if (result.Polygons.empty()) continue;
    // The mean z after the transform but before perspective. depthCount is not zero, since at
    // least one polygon was kept.
    result.Depth = depthSum / static_cast<double>(depthCount);
    // A NaN would break the ordering that the sort below relies on.
    if (!std::isfinite(result.Depth)) result.Depth = 0;
    result.Kind = face.Kind;
    result.Wireframe = wire;
    if (wire) {
      result.Fill = OdtShapeStyle::Hex(line);
    } else if (!face.UsesShapeFill) {
      OdtVector3 n = m.Vector(face.Normal);
      // A face kept although it is turned away shows its other side, so it is lit with the
      // opposite normal.
      if (flipNormals && area <= 0) n = {-n.X, -n.Y, -n.Z};
      const OdtColor diffuse = self.DiffusedMaterial(face.Color);
      const OdtColor specular = Metal && MetalMSCompatible ? self.MetalSpecular(face.Color) : lighting.Specular;
      result.Fill = OdtShapeStyle::Hex(Solve(n, diffuse, specular, lighting.Power, lighting.Ambient, lighting.Lights));
    }
    out.push_back(std::move(result));
  }
  // Farthest first, so that nearer faces are drawn over the others. Faces of equal depth keep the
  // order in which they were built.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Depth < b.Depth; });
  return out;
}

}  // namespace orv::viewer
