// A program that really uses QtGui: check_link_deps.cmake must refuse it.
#include <QImage>

int main() {
    QImage img(4, 4, QImage::Format_ARGB32);
    img.fill(Qt::red);
    return img.pixel(0, 0) == 0 ? 1 : 0;
}
