// The build's own stamp, in the form "Fri Feb 26 09:40:49 2016" (English names): the time of the
// build in which the program's sources last changed, or SOURCE_DATE_EPOCH in UTC where the build
// set it. The About box shows it; a stamp other than the one stored brings the presets shipped
// with this build into the user's presets folder.
#pragma once

const char* buildStamp();
