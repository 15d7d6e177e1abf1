// How an error is explained to the user, and the notice that shows it.

export { ErrorNotice } from "./ErrorNotice";
export { errorText, explainError, withoutHtml, type ExplainedError } from "./explainError";
