/*
 * Turns the bytes of a property list into a LaunchJob and refuses the whole list at the first key
 * with the wrong type or an unusable value. The two helpers give a missing optional key its
 * default, an empty string or false. A key that is present must have exactly the expected type, so
 * an integer where a boolean belongs is an error rather than converted. Label and ProgramArguments
 * are required. Environment entries are copied in the map's key order, which keeps the job's
 * environment sorted by name.
 */
#include "app/launchctl/launch_job.h"

#include <QVariant>
#include <QVariantMap>

#include "app/services/property_list.h"

namespace marlix::app {

namespace {

Result<QString> optionalString(const QVariantMap& dict, const QString& key) {
  auto it = dict.constFind(key);
  // A missing key and an empty string both give an empty result, and callers cannot tell them
  // apart.
  if (it == dict.constEnd()) return QString();
  if (it->typeId() != QMetaType::QString)
    return err(QStringLiteral("\"%1\" must be a string").arg(key));
  return it->toString();
}

Result<bool> optionalBool(const QVariantMap& dict, const QString& key) {
  auto it = dict.constFind(key);
  if (it == dict.constEnd()) return false;
  if (it->typeId() != QMetaType::Bool)
    return err(QStringLiteral("\"%1\" must be a boolean").arg(key));
  return it->toBool();
}

}  // namespace

bool LaunchJob::isValidLabel(const QString& label) {
  // Examples: "com.example.db" passes, while "", ".db" and any label of 201 or more characters
  // fail here. "a b" fails in the loop below. Refusing a leading dot also keeps "." and ".." out
  // as folder names.
  if (label.isEmpty() || label.startsWith(QLatin1Char('.')) || label.size() > 200) return false;
  for (QChar c : label) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                    (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'_';
    if (!ok) return false;
  }
  return true;
}

Result<LaunchJob> LaunchJob::fromPropertyList(const QByteArray& bytes) {
  QString why;
  const std::optional<QVariant> root = PropertyList::read(bytes, &why);
  if (!root) return err(QStringLiteral("not a property list: %1").arg(why));
  if (root->typeId() != QMetaType::QVariantMap)
    return err(QStringLiteral("the top level is not a dictionary"));
  const QVariantMap dict = root->toMap();

  LaunchJob job;
  MARLIX_ASSIGN_OR_RETURN(label, optionalString(dict, QStringLiteral("Label")));
  // Both a missing Label and an empty string Label end up here.
  if (label.isEmpty()) return err(QStringLiteral("\"Label\" is missing"));
  if (!isValidLabel(label))
    return err(QStringLiteral("\"Label\" may hold only letters, digits, \".\", \"-\" and \"_\""));
  job.label = label;

  auto args = dict.constFind(QStringLiteral("ProgramArguments"));
  if (args == dict.constEnd() || args->typeId() != QMetaType::QVariantList)
    return err(QStringLiteral("\"ProgramArguments\" must be an array"));
  for (const QVariant& a : args->toList()) {
    if (a.typeId() != QMetaType::QString)
      return err(QStringLiteral("\"ProgramArguments\" must hold strings"));
    job.programArguments.append(a.toString());
  }
  // An empty first argument leaves no program to resolve or run.
  if (job.programArguments.isEmpty() || job.programArguments.front().isEmpty())
    return err(QStringLiteral("\"ProgramArguments\" names no program"));

  auto env = dict.constFind(QStringLiteral("EnvironmentVariables"));
  if (env != dict.constEnd()) {
    if (env->typeId() != QMetaType::QVariantMap)
      return err(QStringLiteral("\"EnvironmentVariables\" must be a dictionary"));
    const QVariantMap vars = env->toMap();
    for (auto it = vars.constBegin(); it != vars.constEnd(); ++it) {
      if (it->typeId() != QMetaType::QString)
        return err(QStringLiteral("\"EnvironmentVariables\" must hold strings"));
      // A key holding "=" or NUL, or a value holding NUL, cannot become a single "NAME=value" C
      // string in the child's environment.
      if (it.key().isEmpty() || it.key().contains(QLatin1Char('=')) ||
          it.key().contains(QChar(0)) || it->toString().contains(QChar(0)))
        return err(QStringLiteral("\"EnvironmentVariables\" holds an unusable variable"));
      // The map's keys are unique, so no name appears twice in the job's environment.
      job.environment.emplace_back(it.key(), it->toString());
    }
  }
  MARLIX_ASSIGN_OR_RETURN(out, optionalString(dict, QStringLiteral("StandardOutPath")));
  MARLIX_ASSIGN_OR_RETURN(error, optionalString(dict, QStringLiteral("StandardErrorPath")));
  MARLIX_ASSIGN_OR_RETURN(runAtLoad, optionalBool(dict, QStringLiteral("RunAtLoad")));
  MARLIX_ASSIGN_OR_RETURN(keepAlive, optionalBool(dict, QStringLiteral("KeepAlive")));
  job.standardOutPath = out;
  job.standardErrorPath = error;
  job.runAtLoad = runAtLoad;
  job.keepAlive = keepAlive;
  // This check runs last, so an error in any other key is reported before a NUL in an argument.
  for (const QString& a : job.programArguments)
    if (a.contains(QChar(0)))
      return err(QStringLiteral("\"ProgramArguments\" holds a NUL character"));
  return job;
}

}  // namespace marlix::app
