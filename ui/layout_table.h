// The window's design geometry, in twips relative to the containing control (15 twips a pixel),
// and the map buttons' places on the area map.
#pragma once

#include <array>

namespace grd {

inline constexpr int kTwipsPerPixel = 15;

struct TwipsRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct TwipsPoint {
  int left = 0;
  int top = 0;
};

// The client area at design and the top-level controls.
inline constexpr int kDesignClientWidth = 17820;
inline constexpr int kDesignClientHeight = 9570;
// The resize rule works on the outer size: the client plus a classic frame (4 px a side) and
// caption (23 px), so that the design client size gives the design viewport.
inline constexpr int kOuterExtraWidth = 120;
inline constexpr int kOuterExtraHeight = 465;

inline constexpr TwipsRect kText1{120, 120, 4215, 9015};
inline constexpr TwipsRect kPicWindow{4440, 120, 7935, 9015};
inline constexpr TwipsRect kPicPicture{-5520, -26160, 19215, 41190};
inline constexpr TwipsRect kVScroll1{12360, 120, 255, 9015};
inline constexpr TwipsRect kLabel2{12840, 120, 4815, 255};
inline constexpr TwipsRect kRunText{0, 9240, 16815, 285};
inline constexpr TwipsRect kCommand1{16920, 9240, 855, 255};

// Frame1 by element index (1 and 2 are not used).
inline constexpr std::array<TwipsRect, 5> kFrame1 = {
    TwipsRect{12720, 1560, 5055, 2775}, TwipsRect{12720, 4440, 5055, 2295}, TwipsRect{},
    TwipsRect{12720, 360, 5055, 1095}, TwipsRect{12720, 6840, 5055, 2295}};

// Panel columns.
inline constexpr int kRowButtonLeft = 120;
inline constexpr int kRowButtonWidth = 375;
inline constexpr int kRowButtonHeight = 255;
inline constexpr int kText5Left = 600;
inline constexpr int kText5Width = 1695;
inline constexpr int kText6Left = 2400;
inline constexpr int kText6Width = 735;
inline constexpr int kText4Left = 3240;
inline constexpr int kText4Width = 735;
inline constexpr int kText3Left = 4080;
inline constexpr int kText3Width = 855;
inline constexpr int kCellHeight = 285;
inline constexpr int kRowTop = 600;
inline constexpr int kRowPitch = 240;

// Map buttons: size and (left, top) on the map, by element index (index 0 unused).
inline constexpr int kIpaWidth = 615;
inline constexpr int kIpaHeight = 495;
inline constexpr std::array<TwipsPoint, 8> kIpa = {TwipsPoint{},
                                                   TwipsPoint{4080, 20040},
                                                   TwipsPoint{9720, 27120},
                                                   TwipsPoint{3120, 37560},
                                                   TwipsPoint{17760, 25920},
                                                   TwipsPoint{17760, 26520},
                                                   TwipsPoint{2520, 8160},
                                                   TwipsPoint{12000, 8280}};

inline constexpr int kWtpWidth = 495;
inline constexpr int kWtpHeight = 375;
inline constexpr std::array<TwipsPoint, 6> kWtp = {TwipsPoint{},
                                                   TwipsPoint{14520, 18480},
                                                   TwipsPoint{15840, 16440},
                                                   TwipsPoint{9240, 15720},
                                                   TwipsPoint{8520, 11280},
                                                   TwipsPoint{2160, 13320}};

inline constexpr int kSbSize = 375;
inline constexpr std::array<TwipsPoint, 53> kSb = {
    TwipsPoint{},   {9480, 19320},  {10200, 1560},  {8880, 3000},   {8400, 3120},   {11160, 2160},
    {11760, 2640},  {11280, 3120},  {9600, 2400},   {10680, 480},   {8400, 2400},   {6840, 15960},
    {6600, 16560},  {1920, 17040},  {5160, 16440},  {8160, 15360},  {8520, 13320},  {7800, 16680},
    {7800, 17160},  {6360, 15480},  {8040, 16200},  {6840, 15480},  {8160, 14160},  {8280, 16680},
    {5400, 15480},  {9000, 7800},   {11280, 6240},  {11040, 5640},  {12480, 5760},  {12120, 6360},
    {11760, 6960},  {11760, 5400},  {11040, 7200},  {4080, 21360},  {6120, 24960},  {3600, 22320},
    {4440, 22440},  {5400, 24720},  {7920, 21120},  {6840, 24960},  {5280, 24000},  {6000, 24360},
    {13200, 19080}, {13320, 17880}, {12000, 17880}, {14640, 17760}, {13320, 17160}, {13800, 17160},
    {11880, 15960}, {11160, 16440}, {13680, 16440}, {11640, 15360}, {9000, 13800}};

// The plant program folders of the map's treatment-plant buttons, after the shared root (the
// first 11 characters of the application folder); empty: the plant has no page.
inline constexpr std::array<const char*, 8> kIpaPlantFolder = {"",
                                                               "Wedomba\\program\\IPA-WDB\\",
                                                               "Kemalat\\program\\IPA-KML\\",
                                                               "parangwesi\\program\\prw-pasir\\",
                                                               "",
                                                               "",
                                                               "banpulo\\program\\IPA-BPL\\",
                                                               ""};

}  // namespace grd
