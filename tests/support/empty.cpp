// Placeholder so the schema library has a source before any schema exists.
