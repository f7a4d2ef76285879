#pragma once
// The steps that turn a grey frame's stored values into shown grey levels (PS3.3 C.11): the
// modality step (Modality LUT, or Rescale Slope and Intercept) gives modality values, the VOI
// step (a window with its VOI LUT Function, or a VOI LUT) maps them onto 0..255, and a
// MONOCHROME1 frame is shown inverted. The view, the thumbnails, the overlay and the native
// pixel data built from grey frames all take their values from here; a decoded grey frame
// takes its value range and the object's default window from here too. Colour (RGB, YBR,
// palette output) has no such steps: it is shown as stored.
#include <cstddef>
#include <cstdint>
#include <vector>

class CDicomHeader;
struct ImageBuffer;

// Stored value to modality value (PS3.3 C.11.1): through the Modality LUT when the data set
// has a usable one (the index held within the table), else through the rescale (a slope of 0
// counting as 1), else unchanged.
struct ModalityStep {
  std::vector<int32_t> lut;  // empty: the rescale
  int64_t firstMapped = 0;
  double slope = 1;
  double intercept = 0;

  double operator()(int64_t stored) const;
  // The stored value of a modality value, for the rescale only (false under a LUT).
  bool Stored(double modality, double& stored) const;
};
// The modality step of the data set; without one, the identity.
ModalityStep ModalityStepOf(const CDicomHeader* file);

// (0028,1056) VOI LUT Function (PS3.3 C.11.2.1.3); any other value, or none, is LINEAR.
enum class VoiFunction { Linear, LinearExact, Sigmoid };

// A window over modality values.
struct VoiWindow {
  double centre = 0;
  double width = 0;
  VoiFunction function = VoiFunction::Linear;
};

// The data set's first Window Center and Width as it states them, with its VOI LUT Function;
// false without both, or when the width is not one a window can have (below 1 for LINEAR, not
// above 0 for the others) or either is not a finite number.
bool StatedWindow(const CDicomHeader& file, VoiWindow& window);
// The window a grey frame is shown through when no VOI LUT is: the stated one, else the range
// window of the modality values of its stored values m_Minimum..m_Maximum (LINEAR, centre
// (lowest + highest + 1) / 2, width highest - lowest + 1: the lowest onto 0, the highest onto
// 255, as a min-max window maps them). Without a data set, the frame's own window (its stored
// values are its modality values) when its width is at least 1.
VoiWindow WindowInUse(const CDicomHeader* file, const ImageBuffer& frame);

// The window's output for a modality value, from 0 to 255 (from 255 to 0 when inverted) before
// it is cut: LINEAR as PS3.3 C.11.2.1.2.1 defines it (x <= c - 0.5 - (w - 1) / 2 gives 0,
// x > c - 0.5 + (w - 1) / 2 gives 255, between ((x - (c - 0.5)) / (w - 1) + 0.5) x 255),
// LINEAR_EXACT and SIGMOID as C.11.2.1.3 does.
double WindowOutput(const VoiWindow& window, double modality, bool inverted = false);

// Modality value to 0..255 (PS3.3 C.11.2): a VOI LUT (its index the modality value cut toward
// zero, held within the table; its entries, of `bits` bits, span the output range 0..2^bits - 1
// (PS3.3 C.11.2.1.1), which maps onto 0..255 whatever values they take), else the window.
struct VoiStep {
  VoiWindow window;
  std::vector<int32_t> lut;  // empty: the window
  int64_t firstMapped = 0;
  int bits = 16;  // 8..16
};

// A grey frame's whole way from a stored value to its shown grey level. The window's output and
// a VOI LUT's are inverted (MONOCHROME1) before they are cut toward zero: a VOI LUT entry e of
// b bits gives e x 256 / 2^b, inverted 255 - e x 254 / 2^b, as DCMTK arranges it.
struct GreyPipeline {
  ModalityStep modality;
  VoiStep voi;
  bool invert = false;

  uint8_t operator()(int64_t stored) const;
  bool UsesVoiLut() const { return !voi.lut.empty(); }
  // The part first..last of the stored values minimum..maximum beyond which levels no longer
  // change, so that a value held to it keeps its level: under a rescale, a LINEAR or
  // LINEAR_EXACT window changes only between its ends; otherwise the whole of minimum..maximum.
  void HeldRange(int64_t minimum, int64_t maximum, int64_t& first, int64_t& last) const;
};
// The pipeline of a grey frame: the data set's modality step, then its VOI LUT item `voiItem`
// when `useVoiLut` is set and the item has entries, else the window in use (WindowInUse). The
// LUT's entries are the low `bits` bits of its words; a descriptor whose bits per entry are not
// 8 to 16 counts as stating those its largest entry needs, at least 8.
GreyPipeline GreyPipelineOf(const CDicomHeader* file, const ImageBuffer& frame, bool invert, bool useVoiLut,
                            size_t voiItem);

// The Pixel Padding Value as a sample of the object's Bits Stored and sign (a sample value
// already, PS3.3 C.7.5.1.1.2, so not shifted from High Bit), so that it compares with the
// values of the object's grey frames.
bool StoredPaddingValue(const CDicomHeader& file, int64_t& value);

// Sets the stored-value window of the pixel attributes from a frame's value range and the data
// set's window, holding the object lock: the stated window (StatedWindow) brought back to
// stored values through the rescale, cut toward zero (held to +-2^62); else, or under a
// Modality LUT, centre = minimum + (maximum - minimum) / 2 and width = the range's size. What
// the frame is shown through is its window in use (WindowInUse), in modality values.
void SetDefaultWindow(CDicomHeader& file, int64_t maximum, int64_t minimum);
// The window in use of a frame of the data set that is not at hand (one that cannot be
// decoded): the stated one, else the range window of the last decoded frame, whose range the
// stored-value window holds (SetDefaultWindow); before any decode, that of 0..255.
VoiWindow DefaultWindowInUse(const CDicomHeader& file);

// The value range of a decoded grey frame of 16 or 32 bits, then the object's default window
// from it (SetDefaultWindow), both written into the frame's header as kind Gray16 or Gray32
// (SetFrameHeader), signed when the pixel representation is above 0. The range (ScanGreyRange)
// skips the Pixel Padding Value (StoredPaddingValue) and is the frame's own, however narrow
// (0..0 when every sample is padding) or wide: a stated Smallest or Largest Image Pixel Value
// bounds nothing (a US or SS value cannot describe a 32-bit frame; DCMTK reads neither).
void SetGreyFrameRange(CDicomHeader& file, ImageBuffer& frame);
