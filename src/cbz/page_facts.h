// What the archive holds of each page, as the full ComicInfo.xml tells it:
// its bytes, the size its picture's header states, and whether it is a
// double page of its book. The facts are gathered as the pages are
// written (cbz/image.h); nothing here reads a picture.
#ifndef INKBINDER_CBZ_PAGE_FACTS_H_
#define INKBINDER_CBZ_PAGE_FACTS_H_

#include <cstdint>
#include <vector>

#include "cbz/picture_size.h"

namespace inkbinder::cbz {

struct PageFacts {
  uint64_t bytes = 0;
  PictureSize size;  // 0 x 0 when the header cannot tell
  // A spread: wider than tall in a book whose pages are taller than wide
  // (MarkDoublePages).
  bool double_page = false;

  bool operator==(const PageFacts&) const = default;
};

// Marks as double pages those wider than tall, when the median page of the
// book, of those whose size is known, is taller than wide; marks none
// otherwise. Takes time linear in the pages and 8 bytes a page.
void MarkDoublePages(std::vector<PageFacts>& facts);

}  // namespace inkbinder::cbz

#endif  // INKBINDER_CBZ_PAGE_FACTS_H_
