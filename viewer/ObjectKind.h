#pragma once
// What an object is, told by its SOP Class UID and Modality, for the views that show objects
// without frames.
#include <string>

class CTagArray;

// The kind of the object: "Overlay Storage File", "Procedure Log Storage", "Structured
// Report" (its classes, or any class with Modality "SR"), "Waveform", "Presentation State" or
// "Raw Data"; empty for every other class.
std::wstring ObjectKind(const CTagArray& object);

// The caption of an object without frames: its kind, or "The file does not contain images"
// (also for raw data).
std::wstring NoFrameCaption(const CTagArray& object);
