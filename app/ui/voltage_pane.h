#pragma once

#include <QWidget>

#include "app/engine/run_results.h"
#include "obd/cls_n2_voltages.h"

namespace tl {

// The voltage pictures of the last run, one per OBD adapter, sharing the pane's height; an
// adapter without voltages shows why. Beside the results tree, so both are seen at once.
class VoltagePane : public QWidget {
    Q_OBJECT
  public:
    explicit VoltagePane(QWidget* parent = nullptr);
    void SetResults(const RunResults& results, const clsN2Voltages& limits);
    void Clear();
    int PictureCount() const { return static_cast<int>(adapters_.size()); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QList<AdapterResult> adapters_;
    clsN2Voltages limits_;
};

}  // namespace tl
