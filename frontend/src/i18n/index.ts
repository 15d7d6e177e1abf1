// The interface's texts: English, with a Chinese set of the same keys.

import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import en from "./en";
import zh from "./zh";

export const resources = { en: { translation: en }, zh: { translation: zh } } as const;

export function initI18n(): typeof i18next {
  if (!i18next.isInitialized) {
    void i18next.use(initReactI18next).init({
      resources,
      lng: "en",
      fallbackLng: "en",
      interpolation: { escapeValue: false },
    });
  }
  return i18next;
}
