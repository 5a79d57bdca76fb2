// SPDX-License-Identifier: MIT
// Form1 as designed: every control, its place, font, caption, tab order, and the timer.
#include "main_window.h"

namespace {

TControlDefinition Label(const char* name, int left, int top, int width, int height,
                         const char* caption, const char* fontName = nullptr) {
  return {.Name = name, .Kind = TControlKind::Label, .Left = left, .Top = top, .Width = width,
          .Height = height, .Text = caption, .FontName = fontName, .FontHeight = -32};
}

}  // namespace

const TFormDefinition Form1Definition = {
    .Name = "Form1",
    .Left = 378, .Top = 265, .Width = 783, .Height = 1280,
    .Caption = "Form1",
    .Color = clBtnFace,
    .Font = {.Name = "MS Sans Serif", .Height = -11, .Charset = DEFAULT_CHARSET,
             .Color = clWindowText, .Style = 0},
    .PixelsPerInch = 96,
    .TextHeight = 13,
    .OnPaint = "FormPaint",
    .OnResize = "FormResize",
    .OnShow = "FormShow",
    .Controls = {
        Label("lblLeft", 16, 16, 85, 37, "lblLeft", "MS Sans Serif"),
        Label("lblWidth", 16, 56, 53, 37, "Left"),
        Label("lblHeight", 144, 56, 53, 37, "Left"),
        Label("lblTop", 144, 16, 53, 37, "Left"),
        {.Name = "imgPicture", .Kind = TControlKind::Image, .Left = 16, .Top = 8, .Width = 105,
         .Height = 105, .Visible = false, .Stretch = true},
        {.Name = "edCommandLine", .Kind = TControlKind::Edit, .Left = 16, .Top = 112,
         .Width = 609, .Height = 28, .Text = "edCommandLine", .FontHeight = -16, .TabOrder = 0},
        {.Name = "btnCalculate", .Kind = TControlKind::Button, .Left = 248, .Top = 32,
         .Width = 75, .Height = 25, .Text = "Calculate", .TabOrder = 1,
         .OnClick = "btnCalculateClick"},
        {.Name = "Timer1", .Kind = TControlKind::Timer, .Interval = 1000, .Enabled = true,
         .OnTimer = "Timer1Timer"},
    },
};
