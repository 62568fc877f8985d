#pragma once

#include "ui/WindowLogic.h"

// The About box: the application icon, the program's name line and "确定". Everything it shows is in its
// layout, and its buttons, the close box and Escape end it the way every window's do.
class CDialogAbout : public CWindowLogic {
public:
    explicit CDialogAbout(IWindowSystem& ws);
};
