// Placeholder pages until the layout lands: the title colour, the prompt's
// key wait and the cleared screen.
#include "contour_page.h"

namespace vocalyse {

ContourPage::ContourPage(GraphicsDevice& device, const PageSettings& settings)
    : device_(device), settings_(settings) {}

void ContourPage::begin_page(int page_index) {
  page_index_ = page_index;
  device_.setcolor(colour_white);
}

void ContourPage::plot_envelope(std::span<const int16_t>) {}
void ContourPage::plot_contour(int) {}
void ContourPage::end_frame() {}

void ContourPage::end_page(bool) {
  device_.getch();
  device_.cleardevice();
}

}  // namespace vocalyse
