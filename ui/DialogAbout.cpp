/*
 * The About box only binds its layout; the base class handles everything else.
 */
#include "ui/DialogAbout.h"

CDialogAbout::CDialogAbout(IWindowSystem& ws) : CWindowLogic(ws, EWindow::About) {}
