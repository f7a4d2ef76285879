#include "imaging/GreyPipeline.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>

#include "dicom/DicomHeader.h"
#include "imaging/Image.h"
#include "imaging/PixelModule.h"
#include "platform/Text.h"

namespace {

VoiFunction VoiFunctionOf(const CDicomHeader& file) {
  const CDicomTag* element = file.FindTag(0x0028, 0x1056);
  if (!element) return VoiFunction::Linear;
  const std::wstring name = TrimWhite(element->GetText(16));
  if (name == L"LINEAR_EXACT") return VoiFunction::LinearExact;
  if (name == L"SIGMOID") return VoiFunction::Sigmoid;
  return VoiFunction::Linear;
}

// The window that maps the lowest modality value onto 0 and the highest onto 255.
VoiWindow RangeWindow(double lowest, double highest) {
  VoiWindow window;
  window.centre = (lowest + highest + 1) / 2;
  window.width = highest - lowest + 1;
  return window;
}

// The lowest and highest modality values of the stored values minimum..maximum.
void ModalityRange(const ModalityStep& modality, int64_t minimum, int64_t maximum, double& lowest, double& highest) {
  if (minimum > maximum) std::swap(minimum, maximum);
  lowest = std::min(modality(minimum), modality(maximum));
  highest = std::max(modality(minimum), modality(maximum));
  if (modality.lut.empty()) return;
  // A table need not rise: every entry the range reaches counts.
  const int64_t last = modality.firstMapped + static_cast<int64_t>(modality.lut.size()) - 1;
  for (int64_t v = std::max(minimum, modality.firstMapped); v <= std::min(maximum, last); ++v) {
    lowest = std::min(lowest, modality(v));
    highest = std::max(highest, modality(v));
  }
}

VoiWindow WindowInUse(const CDicomHeader* file, const ModalityStep& modality, int64_t minimum, int64_t maximum) {
  VoiWindow window;
  if (file && StatedWindow(*file, window)) return window;
  double lowest = 0, highest = 0;
  ModalityRange(modality, minimum, maximum, lowest, highest);
  return RangeWindow(lowest, highest);
}

// Cut toward zero, held within 0..255 (NaN gives 0).
uint8_t LevelOf(double value) {
  if (!(value > 0)) return 0;
  return value >= 255 ? 255 : static_cast<uint8_t>(value);
}

// A VOI LUT entry's level: the output range 0..2^bits - 1 onto 0..255 (inverted, from 255 down:
// DCMTK's 255 + e x (0 - 255 + 1) / 2^bits), truncated.
uint8_t LutLevel(int32_t entry, int bits, bool inverted) {
  const double value = static_cast<uint16_t>(entry) & ((1u << bits) - 1);
  const double gradient = (inverted ? -254.0 : 256.0) / static_cast<double>(1u << bits);
  return LevelOf((inverted ? 255 : 0) + value * gradient);
}

// The bits per entry of a VOI LUT: its descriptor's when they are 8 to 16, else as many as its
// largest entry needs, at least 8.
int LutBits(uint16_t stated, const std::vector<int32_t>& entries) {
  if (stated >= 8 && stated <= 16) return stated;
  uint16_t largest = 0;
  for (int32_t entry : entries) largest = std::max(largest, static_cast<uint16_t>(entry));
  return std::max(8, static_cast<int>(std::bit_width(largest)));
}

}  // namespace

double ModalityStep::operator()(int64_t stored) const {
  if (lut.empty()) return static_cast<double>(stored) * slope + intercept;
  const int64_t last = static_cast<int64_t>(lut.size()) - 1;
  return lut[static_cast<size_t>(std::clamp<int64_t>(stored - firstMapped, 0, last))];
}

bool ModalityStep::Stored(double modality, double& stored) const {
  if (!lut.empty()) return false;
  stored = (modality - intercept) / slope;
  return true;
}

ModalityStep ModalityStepOf(const CDicomHeader* file) {
  ModalityStep step;
  if (!file) return step;
  int32_t first = 0;
  if (file->GetModalityLUT(step.lut, first)) {
    step.firstMapped = first;
    return step;
  }
  if (file->m_RescalePresent) {
    step.slope = file->m_RescaleSlope == 0 ? 1.0 : file->m_RescaleSlope;
    step.intercept = file->m_RescaleIntercept;
  }
  return step;
}

bool StatedWindow(const CDicomHeader& file, VoiWindow& window) {
  const CDicomTag* centre = file.FindTag(0x0028, 0x1050);
  const CDicomTag* width = file.FindTag(0x0028, 0x1051);
  if (!centre || !width) return false;
  window.centre = NumberValue(*centre);
  window.width = NumberValue(*width);
  window.function = VoiFunctionOf(file);
  if (!std::isfinite(window.centre) || !std::isfinite(window.width)) return false;
  return window.function == VoiFunction::Linear ? window.width >= 1 : window.width > 0;
}

VoiWindow WindowInUse(const CDicomHeader* file, const ImageBuffer& frame) {
  if (file) return WindowInUse(file, ModalityStepOf(file), frame.m_Minimum, frame.m_Maximum);
  if (frame.m_WindowWidth >= 1) {
    VoiWindow window;
    window.centre = static_cast<double>(frame.m_WindowCenter);
    window.width = static_cast<double>(frame.m_WindowWidth);
    return window;
  }
  return WindowInUse(nullptr, ModalityStep{}, frame.m_Minimum, frame.m_Maximum);
}

// LINEAR's ramp is arranged as an offset plus x times a gradient, inverted by running its
// output from 255 down to 0 (as DCMTK arranges it, so that both cut alike); LINEAR_EXACT's is
// one quotient, 255 (2x - 2c + w) / 2w, exact for whole values.
double WindowOutput(const VoiWindow& window, double x, bool inverted) {
  const double c = window.centre, w = window.width;
  const double first = inverted ? 255 : 0, last = inverted ? 0 : 255, range = last - first;
  if (std::isnan(x)) return first;
  switch (window.function) {
    case VoiFunction::Sigmoid:
      if (!(w > 0)) return x > c ? last : first;
      return range / (1 + std::exp(-4 * (x - c) / w)) + first;
    case VoiFunction::LinearExact: {
      if (x <= c - w / 2) return first;
      if (x > c + w / 2) return last;
      const double level = 255 * (2 * x - 2 * c + w) / (2 * w);
      return inverted ? 255 - level : level;
    }
    case VoiFunction::Linear: {
      const double w1 = w - 1;
      if (x <= c - 0.5 - w1 / 2) return first;
      if (x > c - 0.5 + w1 / 2) return last;
      const double offset = last - ((c - 0.5) / w1 + 0.5) * range;
      return offset + x * (range / w1);
    }
  }
  return first;
}

uint8_t GreyPipeline::operator()(int64_t stored) const {
  const double value = modality(stored);
  if (!voi.lut.empty()) {
    const int64_t last = static_cast<int64_t>(voi.lut.size()) - 1;
    const int64_t index = std::clamp<int64_t>(CutTowardZero(value) - voi.firstMapped, 0, last);
    return LutLevel(voi.lut[static_cast<size_t>(index)], voi.bits, invert);
  }
  return LevelOf(WindowOutput(voi.window, value, invert));
}

void GreyPipeline::HeldRange(int64_t minimum, int64_t maximum, int64_t& first, int64_t& last) const {
  first = std::min(minimum, maximum);
  last = std::max(minimum, maximum);
  const VoiWindow& w = voi.window;
  if (!voi.lut.empty() || w.function == VoiFunction::Sigmoid) return;
  if (!std::isfinite(modality.slope) || !std::isfinite(modality.intercept)) return;
  const double half = w.function == VoiFunction::Linear ? (w.width - 1) / 2 : w.width / 2;
  const double centre = w.function == VoiFunction::Linear ? w.centre - 0.5 : w.centre;
  double low = 0, high = 0;
  if (!modality.Stored(centre - half, low) || !modality.Stored(centre + half, high) || std::isnan(low) ||
      std::isnan(high))
    return;
  if (low > high) std::swap(low, high);
  // One value beyond each end is the level of everything beyond it.
  first = std::clamp(CutTowardZero(std::floor(low)) - 1, first, last);
  last = std::clamp(CutTowardZero(std::ceil(high)) + 1, first, last);
}

GreyPipeline GreyPipelineOf(const CDicomHeader* file, const ImageBuffer& frame, bool invert, bool useVoiLut,
                            size_t voiItem) {
  GreyPipeline pipeline;
  pipeline.modality = ModalityStepOf(file);
  pipeline.invert = invert;
  int32_t first = 0;
  uint16_t bits = 0;
  if (useVoiLut && file && file->GetVOILUT(voiItem, pipeline.voi.lut, first, bits) && !pipeline.voi.lut.empty()) {
    pipeline.voi.firstMapped = first;
    pipeline.voi.bits = LutBits(bits, pipeline.voi.lut);
    return pipeline;
  }
  pipeline.voi.window =
      file ? WindowInUse(file, pipeline.modality, frame.m_Minimum, frame.m_Maximum) : WindowInUse(nullptr, frame);
  return pipeline;
}

bool StoredPaddingValue(const CDicomHeader& file, int64_t& value) {
  int32_t padding = 0;
  if (!file.GetPixelPaddingValue(padding)) return false;
  // The attribute holds a sample value, not a container: it takes the samples' width and sign,
  // not their place in the container.
  StoredBits bits = StoredBitsOf(file, file.m_BitsAllocated);
  bits.shift = 0;
  value = bits.Value(static_cast<uint32_t>(padding));
  return true;
}

void SetDefaultWindow(CDicomHeader& file, int64_t maximum, int64_t minimum) {
  std::lock_guard<std::recursive_mutex> lock(file.m_ObjectLock);
  int64_t centre = minimum + (maximum - minimum) / 2, width = maximum - minimum + 1;
  VoiWindow stated;
  double statedCentre = 0;
  const ModalityStep modality = ModalityStepOf(&file);
  // Decimal windows of scaled data (PET, MR: slope 0.001, window 1.5/1.2) come back to whole
  // stored values only after the rescale is undone.
  if (StatedWindow(file, stated) && modality.Stored(stated.centre, statedCentre)) {
    centre = CutTowardZero(statedCentre);
    width = CutTowardZero(stated.width / std::fabs(modality.slope));
  }
  file.m_StoredValueWindowCenter = centre;
  file.m_StoredValueWindowWidth = width;
}

VoiWindow DefaultWindowInUse(const CDicomHeader& file) {
  // A stated window is the one in use; otherwise the stored-value window is that of a range,
  // whose ends it gives back.
  const int64_t width = std::max<int64_t>(file.m_StoredValueWindowWidth, 1);
  const int64_t minimum = file.m_StoredValueWindowCenter - (width - 1) / 2;
  return WindowInUse(&file, ModalityStepOf(&file), minimum, minimum + width - 1);
}

void SetGreyFrameRange(CDicomHeader& file, ImageBuffer& frame) {
  const int bits = frame.m_BitsPerPixel;
  const bool isSigned = file.m_PixelRepresentation > 0;
  int64_t padding = 0;
  std::optional<int64_t> skipped;
  if (StoredPaddingValue(file, padding)) skipped = padding;
  int64_t minimum = 0, maximum = 0;  // stays 0..0 when every sample is the padding value
  ScanGreyRange(frame.Pixels(), frame.m_PixelByteCount / (bits / 8), bits, isSigned, skipped, minimum, maximum);
  SetDefaultWindow(file, maximum, minimum);
  SetFrameHeader(frame, bits == 32 ? ImageKind::Gray32 : ImageKind::Gray16, isSigned, minimum, maximum,
                 file.m_StoredValueWindowCenter, file.m_StoredValueWindowWidth);
}
