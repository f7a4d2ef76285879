#pragma once
// The merge of split multi-frame objects: some servers send a multi-frame object as a run of
// single-frame objects that all carry the same SOP Instance UID. Before a series is written,
// each such run becomes one multi-frame object, written in place of its members.
#include <functional>
#include <memory>
#include <vector>

class CDicomFile;

// One object the export writes for a series: a merged one, owned here, or a received one
// written as it is (borrowed from the image list; `merged` is then null).
struct SeriesObject {
  CDicomFile* file = nullptr;
  std::unique_ptr<CDicomFile> merged;
};

// The objects to write in place of the image list (whose entries may be null), each where its
// first object stands in the list. The objects of one SOP Instance UID that agree with the
// first of them (the template) on transfer syntax, rows, columns, bits allocated, samples per
// pixel and photometric interpretation become one object: a copy of the template with the
// frames of all of them in list order and a new Number of Frames. Every other object stays
// as received: one alone with its UID or without a UID, one that disagrees with its template,
// one that brings no frames, and every object of a group that yields no merged object.
// Empty when no object is merged: the image list is then written as it is.
//
// The frames keep the sample bytes they arrived with. Native frames are copied as received
// (each object's frames alone, not what its value holds beyond them), and the decoded frames
// of the objects that join are released. Encapsulated frames keep all their fragments under a new Basic Offset
// Table. `keepResponsive` is called after each object that brought frames; `stopRequested` is
// looked at before each object of a group, and once it says true the merge ends at once, empty
// (the caller tells a stop from nothing merged by asking it again).
std::vector<SeriesObject> MergeFramesToMultiframe(const std::vector<CDicomFile*>& images,
                                                  const std::function<void()>& keepResponsive = {},
                                                  const std::function<bool()>& stopRequested = {});
