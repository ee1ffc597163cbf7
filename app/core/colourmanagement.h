// Colour management shared by reading and writing: the working space (built-in sRGB), the ICC
// conversion between a file's profile and the working space, and the monitor's profile.
#pragma once

#include <QByteArray>
#include <QString>

#include <OpenImageIO/imageio.h>
#include <lcms2.h>
#include <opencv2/core.hpp>

#include <vector>

class QWindow;

// The working colour space's profile; made once, kept for the whole process, never changed.
cmsHPROFILE workingProfile();

// direction 0: file profile (the description's "ICCProfile", built-in sRGB without one) to the
// working space; 1: working space to the file profile. With alphaRule the destination's alpha
// samples are written (Little CMS converts only colour). Raises ProgramError "wrong direction" or
// "empty transform".
bool convertIccTransform(const cv::Mat& source, cv::Mat& destination, const OIIO::ImageSpec& spec,
                         cmsUInt32Number inputFormat, cmsUInt32Number outputFormat, int direction,
                         bool alphaRule);

// Whether the file's embedded profile describes grey (a grey file is then converted as grey).
bool fileProfileIsGrey(const OIIO::ImageSpec& spec);
// The colour space of the file's embedded profile; 0 without one or when it cannot be opened.
cmsColorSpaceSignature fileProfileColourSpace(const OIIO::ImageSpec& spec);

// Interleaves single-channel planes of one size and depth (8u, 16u or 32f) into one matrix.
void mergeChannels(const std::vector<cv::Mat>& planes, cv::Mat& result);

// The ICC profile of the monitor that shows the window: its size and bytes, 0 when there is
// none. Only the X11 root-window property is known (none under offscreen or Wayland);
// ZRQ_MONITOR_PROFILE=FILE names a profile file instead. A profile that is short, lacks the
// "acsp" signature or cannot be read counts as none, with the reason in `refusal`.
int getMonitorIccProfile(QWindow* window, QByteArray& bytes, QString* refusal = nullptr);

// The checks above, on bytes already fetched: empty when they hold an ICC profile.
QString iccProfileRefusal(const QByteArray& bytes);
