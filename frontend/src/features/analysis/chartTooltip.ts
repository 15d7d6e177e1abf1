// A chart's hover tooltip, drawn on the chart's overlay canvas: a box with the lap position on
// its first line and below it one row per line (swatch, label, value), in further columns where
// the plot is too short for one. Laid out once per set of lines (the label widths measured
// once); a pointer move only draws.

import { swatchHeight, type ChartLine } from "./chartModel";

// The box's measures in CSS pixels.
export const TIP = {
  top: 8, // from the plot's top
  border: 1,
  padX: 8,
  padY: 4,
  position: 16, // the position line's height
  positionGap: 2, // between the position line and the rows
  row: 18, // a row's height
  rowGap: 2,
  swatch: 10, // the swatch's width
  gap: 6, // between swatch, label and value
  columnGap: 12,
  radius: 4,
  fontSize: 11,
} as const;

const ROW_STEP = TIP.row + TIP.rowGap;

export interface TooltipColumn {
  first: number; // index of its first line
  count: number;
  x: number; // its left edge, from the box's left
  valueRight: number; // the right edge of its values, from the box's left
}

export interface TooltipLayout {
  columns: TooltipColumn[];
  contentWidth: number; // the columns' width, without padding and border
  height: number;
}

// Columns of rowsPerColumn rows: each as wide as its widest label, then the values' width.
export function tooltipLayout(
  labelWidths: readonly number[],
  rowsPerColumn: number,
  valueWidth: number,
): TooltipLayout {
  const rows = Math.max(1, rowsPerColumn);
  const columns: TooltipColumn[] = [];
  let x = 0;
  for (let first = 0; first < labelWidths.length; first += rows) {
    const count = Math.min(rows, labelWidths.length - first);
    let label = 0;
    for (let i = first; i < first + count; i++) label = Math.max(label, labelWidths[i]!);
    if (columns.length > 0) x += TIP.columnGap;
    const valueRight = x + TIP.swatch + TIP.gap + label + TIP.gap + valueWidth;
    columns.push({ first, count, x, valueRight });
    x = valueRight;
  }
  const shown = Math.min(rows, labelWidths.length);
  const height =
    2 * (TIP.border + TIP.padY) +
    TIP.position +
    (shown > 0 ? TIP.positionGap + shown * ROW_STEP - TIP.rowGap : 0);
  return { columns, contentWidth: x, height };
}

// The box's width with a position text of this width.
export function tooltipWidth(layout: TooltipLayout, positionWidth: number): number {
  return Math.max(layout.contentWidth, positionWidth) + 2 * (TIP.border + TIP.padX);
}

// The vertical centre of row r of a column, from the box's top.
export function rowCentre(r: number): number {
  return TIP.border + TIP.padY + TIP.position + TIP.positionGap + r * ROW_STEP + TIP.row / 2;
}

export interface TooltipLook {
  family: string;
  background: string;
  border: string;
  text: string;
}

export const tipFont = (weight: number, family: string) => `${weight} ${TIP.fontSize}px ${family}`;

// Draws the box with its left edge at `left`, the position text and each line's value text.
export function drawTooltip(
  ctx: CanvasRenderingContext2D,
  layout: TooltipLayout,
  left: number,
  width: number,
  lines: readonly ChartLine[],
  position: string,
  values: readonly string[],
  look: TooltipLook,
): void {
  const top = TIP.top;
  ctx.save();
  // A soft shadow under the box (two faint offset boxes: a blurred shadow would cost a blur of
  // the whole box at every move), the box, then its border.
  ctx.fillStyle = "rgba(0, 0, 0, 0.05)";
  ctx.beginPath();
  ctx.roundRect(left - 0.5, top + 1, width + 1, layout.height + 3, TIP.radius + 1);
  ctx.fill();
  ctx.beginPath();
  ctx.roundRect(left, top + 2, width, layout.height + 1, TIP.radius);
  ctx.fill();
  ctx.fillStyle = look.background;
  ctx.beginPath();
  ctx.roundRect(left, top, width, layout.height, TIP.radius);
  ctx.fill();
  ctx.strokeStyle = look.border;
  ctx.lineWidth = TIP.border;
  ctx.beginPath();
  ctx.roundRect(left + 0.5, top + 0.5, width - 1, layout.height - 1, TIP.radius - 0.5);
  ctx.stroke();

  const inner = left + TIP.border + TIP.padX;
  ctx.textBaseline = "middle";
  ctx.fillStyle = look.text;
  ctx.textAlign = "left";
  ctx.font = tipFont(500, look.family);
  ctx.globalAlpha = 0.8;
  ctx.fillText(position, inner, top + TIP.border + TIP.padY + TIP.position / 2);
  ctx.globalAlpha = 1;

  ctx.font = tipFont(400, look.family);
  for (const col of layout.columns) {
    for (let r = 0; r < col.count; r++) {
      const line = lines[col.first + r]!;
      const y = top + rowCentre(r);
      const h = swatchHeight(line.width);
      ctx.globalAlpha = line.opacity ?? 1;
      ctx.fillStyle = line.color;
      ctx.beginPath();
      ctx.roundRect(inner + col.x, Math.round(y - h / 2), TIP.swatch, h, 1);
      ctx.fill();
      ctx.globalAlpha = 1;
      ctx.fillStyle = look.text;
      ctx.fillText(line.label, inner + col.x + TIP.swatch + TIP.gap, y);
    }
  }
  ctx.font = tipFont(600, look.family);
  ctx.textAlign = "right";
  for (const col of layout.columns)
    for (let r = 0; r < col.count; r++)
      ctx.fillText(values[col.first + r]!, inner + col.valueRight, top + rowCentre(r));
  ctx.restore();
}

// What the tooltip says, as text: the position, then a row per line ("label value").
export function tooltipText(
  position: string,
  lines: readonly ChartLine[],
  values: readonly string[],
): string {
  let text = position;
  for (let i = 0; i < lines.length; i++) text += `\n${lines[i]!.label} ${values[i]}`;
  return text;
}
