#include "app/ui/frm_top.h"

namespace tl {

frmTop::frmTop(QWidget* parent) : QMainWindow(parent) {}

}  // namespace tl
