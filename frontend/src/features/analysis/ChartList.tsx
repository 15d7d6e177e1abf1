// The vertical list of chart frames, reordered by holding a frame's handle.

import {
  closestCenter,
  DndContext,
  PointerSensor,
  useSensor,
  useSensors,
  type DragEndEvent,
} from "@dnd-kit/core";
import { SortableContext, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { GripVertical } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../../ui/cn";

export interface ChartListProps {
  items: string[];
  onReorder: (order: string[]) => void;
  renderChart: (name: string, handle: ReactNode) => ReactNode;
  // Charts with a fixed height keep it; the others share the free height.
  fixedHeight?: (name: string) => boolean;
}

export function moveItem(items: readonly string[], from: string, over: string): string[] | null {
  if (from === over) return null;
  const a = items.indexOf(from);
  const b = items.indexOf(over);
  if (a < 0 || b < 0) return null;
  const next = [...items];
  next.splice(a, 1);
  next.splice(b, 0, from);
  return next;
}

function SortableChart({
  name,
  render,
  fixed,
}: {
  name: string;
  render: ChartListProps["renderChart"];
  fixed: boolean;
}) {
  const { t } = useTranslation();
  const {
    attributes,
    listeners,
    setNodeRef,
    setActivatorNodeRef,
    transform,
    transition,
    isDragging,
  } = useSortable({ id: name });
  const handle = (
    <button
      type="button"
      ref={setActivatorNodeRef}
      {...attributes}
      {...listeners}
      title={t("analysis.dragChart")}
      aria-label={t("analysis.dragChart")}
      className={cn(
        "flex size-6 cursor-grab items-center justify-center rounded text-muted-foreground hover:bg-muted",
        isDragging && "cursor-grabbing bg-primary/15 text-primary",
      )}
    >
      <GripVertical className="size-3.5" />
    </button>
  );
  return (
    <div
      ref={setNodeRef}
      style={{
        transform: CSS.Translate.toString(transform),
        transition,
        flex: fixed ? "none" : "1 1 0",
      }}
      className={cn(
        "flex flex-col",
        isDragging &&
          "relative z-20 cursor-grabbing rounded-md bg-card shadow-lg ring-2 ring-primary",
      )}
      data-chart-name={name}
    >
      {render(name, handle)}
    </div>
  );
}

export function ChartList({ items, onReorder, renderChart, fixedHeight }: ChartListProps) {
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { delay: 220, tolerance: 8 } }),
  );
  const onDragEnd = (e: DragEndEvent) => {
    if (!e.over) return;
    const next = moveItem(items, String(e.active.id), String(e.over.id));
    if (next) onReorder(next);
  };
  return (
    <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
      <SortableContext items={items} strategy={verticalListSortingStrategy}>
        <div className="flex min-h-full flex-col gap-2">
          {items.map((name) => (
            <SortableChart
              key={name}
              name={name}
              render={renderChart}
              fixed={fixedHeight?.(name) ?? false}
            />
          ))}
        </div>
      </SortableContext>
    </DndContext>
  );
}
