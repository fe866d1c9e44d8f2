/*
 * Paints the state pictures with QPainter and gives the background tints. The coordinates are
 * fractions of the requested size, so a tile can ask for a larger icon and get it drawn sharp
 * instead of scaled up.
 */
#include "station_window/station_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace romwell::station {

QColor tile_tint(TileLook look) {
  switch (look) {
    case TileLook::Pass:
      return QColor(0xd7, 0xf2, 0xd7);
    case TileLook::Fail:
      return QColor(0xf8, 0xd4, 0xd0);
    case TileLook::Loading:
      return QColor(0xdc, 0xe8, 0xf8);
    case TileLook::DeviceMissing:
      return QColor(0xee, 0xee, 0xee);
    case TileLook::Waiting:
    case TileLook::Stopped:
      break;
  }
  // Waiting and Stopped share this near-white tint; their icons and headlines tell them apart.
  return QColor(0xfa, 0xfa, 0xfa);
}

QPixmap tile_icon(TileLook look, int size) {
  QPixmap pixmap(size, size);
  // A new pixmap's contents are undefined, and the tile's tint has to show through around the
  // shape.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  const qreal w = s / 10;  // stroke width
  // Inset by one stroke width: at size 50 the stroke is 5 and the box runs from 5 to 45.
  const QRectF box(w, w, s - 2 * w, s - 2 * w);
  // Also clears the brush, which the filled disk leaves set; with it the open check mark would be
  // filled as an area. So it is called after the disk is drawn.
  auto pen = [&](const QColor& colour) {
    p.setPen(QPen(colour, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
  };
  switch (look) {
    case TileLook::Pass: {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x1e, 0x7b, 0x34));
      p.drawEllipse(box);
      pen(Qt::white);
      QPainterPath check;
      check.moveTo(s * 0.28, s * 0.52);
      check.lineTo(s * 0.44, s * 0.68);
      check.lineTo(s * 0.73, s * 0.34);
      p.drawPath(check);
      break;
    }
    case TileLook::Fail: {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xb0, 0x1c, 0x1c));
      p.drawEllipse(box);
      pen(Qt::white);
      p.drawLine(QPointF(s * 0.33, s * 0.33), QPointF(s * 0.67, s * 0.67));
      p.drawLine(QPointF(s * 0.67, s * 0.33), QPointF(s * 0.33, s * 0.67));
      break;
    }
    case TileLook::Loading: {
      pen(QColor(0x1f, 0x4e, 0x9a));
      p.drawLine(QPointF(s * 0.5, s * 0.15), QPointF(s * 0.5, s * 0.6));
      QPainterPath head;
      head.moveTo(s * 0.3, s * 0.42);
      head.lineTo(s * 0.5, s * 0.62);
      head.lineTo(s * 0.7, s * 0.42);
      p.drawPath(head);
      QPainterPath tray;
      tray.moveTo(s * 0.15, s * 0.62);
      tray.lineTo(s * 0.15, s * 0.85);
      tray.lineTo(s * 0.85, s * 0.85);
      tray.lineTo(s * 0.85, s * 0.62);
      p.drawPath(tray);
      break;
    }
    case TileLook::Waiting: {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x55, 0x55, 0x55));
      // At size 50 the dots are centred at x = 11, 25 and 39, each with a radius of 4.
      for (const qreal x : {0.22, 0.5, 0.78}) p.drawEllipse(QPointF(s * x, s * 0.5), s * 0.08, s * 0.08);
      break;
    }
    case TileLook::DeviceMissing: {
      pen(QColor(0x55, 0x55, 0x55));
      // A plug (body and two pins) and, apart from it, the socket.
      p.drawRect(QRectF(s * 0.12, s * 0.35, s * 0.25, s * 0.3));
      // The pins end at 0.47 and the socket begins at 0.63; that gap is what says the device is
      // missing, so it has to stay visible at small sizes.
      p.drawLine(QPointF(s * 0.37, s * 0.42), QPointF(s * 0.47, s * 0.42));
      p.drawLine(QPointF(s * 0.37, s * 0.58), QPointF(s * 0.47, s * 0.58));
      p.drawRect(QRectF(s * 0.63, s * 0.3, s * 0.25, s * 0.4));
      break;
    }
    case TileLook::Stopped: {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x55, 0x55, 0x55));
      p.drawRect(QRectF(s * 0.25, s * 0.25, s * 0.5, s * 0.5));
      break;
    }
  }
  return pixmap;
}

}  // namespace romwell::station
