import { clsx, type ClassValue } from "clsx";

// Joins class names. It does not resolve conflicts: of two utilities for one property the one
// the stylesheet writes later wins (p-4 over p-1), whatever their order here. A screen that sets
// a smaller size than a component's default marks it to win (p-1!).
export function cn(...inputs: ClassValue[]): string {
  return clsx(inputs);
}
