// The measurement table: captured rows in the grid, clear, and copy to the clipboard.

#include "ui/main_form.h"

void TMainForm::InitMeasurementTable() { m_state.NextTableRow = 1; }

void TMainForm::CaptureDataPointToTableButtonClick() {}

void TMainForm::ClearTableButtonClick() {}

void TMainForm::CopyTableToClipboardButtonClick() {}
