// The light and dark themes: the user's choice and the theme in effect.

export { initTheme, setThemeMode, useResolvedTheme, useThemeMode, type ThemeMode } from "./theme";
