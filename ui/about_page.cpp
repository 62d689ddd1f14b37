// The About page and the volume mixer button.

#include "ui/main_form.h"

void TMainForm::FillAboutPage() {}

void TMainForm::SetUpMixerButton() {}

void TMainForm::VolumeMixerButtonClick() {}
