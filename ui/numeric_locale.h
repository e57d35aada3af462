// Number texts and the Access reader work on the C locale's "." whatever the desktop's locale:
// the toolkit sets the process locale from the environment when its application object is made.
#pragma once

namespace grd {

// Call after the QApplication exists: LC_NUMERIC back to "C".
void KeepNumbersOnCLocale();

}  // namespace grd
