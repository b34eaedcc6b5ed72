#pragma once

#include <QMainWindow>

namespace tl {

class frmTop : public QMainWindow {
    Q_OBJECT
public:
    explicit frmTop(QWidget* parent = nullptr);
};

}  // namespace tl
