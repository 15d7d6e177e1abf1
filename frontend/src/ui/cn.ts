import { clsx, type ClassValue } from "clsx";

// Joins class names; later utility classes are written after earlier ones.
export function cn(...inputs: ClassValue[]): string {
  return clsx(inputs);
}
