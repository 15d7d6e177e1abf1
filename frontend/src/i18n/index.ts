// The interface's texts: one i18n instance, English, with a Chinese set of the same keys. Set up
// when this module loads, in both windows.

import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import en from "./en";
import zh from "./zh";

export const resources = { en: { translation: en }, zh: { translation: zh } } as const;

export function initI18n(): typeof i18next {
  if (!i18next.isInitialized) {
    i18next.on("languageChanged", (lng) => {
      if (typeof document !== "undefined") document.documentElement.lang = lng;
    });
    void i18next.use(initReactI18next).init({
      resources,
      lng: "en",
      fallbackLng: "en",
      supportedLngs: ["zh", "en"],
      // The view layer escapes what it shows; no text ever becomes markup.
      interpolation: { escapeValue: false },
      initAsync: false,
    });
  }
  return i18next;
}

const i18n = initI18n();
export default i18n;

// Browser tests show the interface in Chinese through this handle (the program itself always
// runs in English). It exists only when the test harness set its flag before the page loaded.
const testGlobal = globalThis as { __GL_TEST__?: boolean; __gridluneI18n?: unknown };
if (testGlobal.__GL_TEST__ === true)
  testGlobal.__gridluneI18n = { changeLanguage: (lng: string) => i18n.changeLanguage(lng) };
