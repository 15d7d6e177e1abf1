// Applies the stored theme and follows the system colour scheme. Holder until the theme store is
// built.

export function initTheme(): void {}
