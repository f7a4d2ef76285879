/*
 * Maps an object to a kind name by comparing its SOP Class UID with fixed lists, checked in a
 * fixed order, and for structured reports also by its Modality. NoFrameCaption builds on
 * ObjectKind for the views of objects without frames. Because of that order, an overlay or
 * procedure log class wins over Modality "SR".
 */
#include "viewer/ObjectKind.h"

#include <algorithm>
#include <initializer_list>

#include "dicom/TagArray.h"

namespace {

// Exact, case-sensitive comparison of whole strings; the first match ends the search.
bool IsOneOf(const std::wstring& uid, std::initializer_list<const wchar_t*> classes) {
  return std::any_of(classes.begin(), classes.end(), [&](const wchar_t* candidate) { return uid == candidate; });
}

}  // namespace

std::wstring ObjectKind(const CTagArray& object) {
  const std::wstring uid = object.GetSOPClassUID();
  if (uid == L"1.2.840.10008.5.1.4.1.1.8") return L"Overlay Storage File";
  if (uid == L"1.2.840.10008.5.1.4.1.1.88.40") return L"Procedure Log Storage";
  // Modality "SR" counts only after the overlay and procedure log classes were ruled out, so it
  // turns any later class into a structured report.
  if (IsOneOf(uid,
              {L"1.2.840.10008.5.1.4.1.1.88.11", L"1.2.840.10008.5.1.4.1.1.88.22", L"1.2.840.10008.5.1.4.1.1.88.33",
               L"1.2.840.10008.5.1.4.1.1.88.50", L"1.2.840.10008.5.1.4.1.1.88.59", L"1.2.840.10008.5.1.4.1.1.88.65",
               L"1.2.840.10008.5.1.4.1.1.88.67"}) ||
      object.GetModality() == L"SR")
    return L"Structured Report";
  if (IsOneOf(uid, {L"1.2.840.10008.5.1.4.1.1.9", L"1.2.840.10008.5.1.4.1.1.9.1.1", L"1.2.840.10008.5.1.4.1.1.9.1.2",
                    L"1.2.840.10008.5.1.4.1.1.9.1.3", L"1.2.840.10008.5.1.4.1.1.9.2.1",
                    L"1.2.840.10008.5.1.4.1.1.9.3.1", L"1.2.840.10008.5.1.4.1.1.9.4.1"}))
    return L"Waveform";
  if (IsOneOf(uid, {L"1.2.840.10008.5.1.4.1.1.11.1", L"1.2.840.10008.5.1.4.1.1.11.2", L"1.2.840.10008.5.1.4.1.1.11.3",
                    L"1.2.840.10008.5.1.4.1.1.11.4"}))
    return L"Presentation State";
  if (uid == L"1.2.840.10008.5.1.4.1.1.66") return L"Raw Data";
  // Every unmatched class gives an empty kind, an empty UID among them.
  return L"";
}

std::wstring NoFrameCaption(const CTagArray& object) {
  const std::wstring kind = ObjectKind(object);
  return kind.empty() || kind == L"Raw Data" ? L"The file does not contain images" : kind;
}
